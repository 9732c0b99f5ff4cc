// The progress control: a rounded box, a gradient bar by position and one
// line of centred text. This is its state and its geometry; a front end
// paints it from these values.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kalvi {

class DialogHost;

// Colour word: red in the lowest byte, then green, then blue.
using COLORREF = std::uint32_t;
constexpr COLORREF RGB(int r, int g, int b) {
    return static_cast<COLORREF>((r & 0xFF) | ((g & 0xFF) << 8) | ((b & 0xFF) << 16));
}
constexpr int GetRValue(COLORREF c) { return static_cast<int>(c & 0xFF); }
constexpr int GetGValue(COLORREF c) { return static_cast<int>((c >> 8) & 0xFF); }
constexpr int GetBValue(COLORREF c) { return static_cast<int>((c >> 16) & 0xFF); }

struct BarLine {
    int y;       // row of the line
    int xFrom;   // first column drawn
    int xTo;     // one past the last column drawn
    COLORREF colour;
};

struct ProgressPaint {
    COLORREF boxColour;      // fill of the rounded box
    int cornerDiameter;      // width and height of the corner ellipse
    std::vector<BarLine> bar;  // empty when no bar is drawn
    std::string text;
    COLORREF textColour;
};

class CProcessCtrlEx {
public:
    CProcessCtrlEx() = default;

    // Connects the control to the window that shows it (control id).
    void Bind(DialogHost* host, int controlId);

    // Ignored (no change, no repaint) outside the range.
    void SetPos(int position);
    // Does not repaint: the text shows at the next repaint.
    void SetText(const std::string& text);
    void SetRange(int lower, int upper);

    const std::string& GetText() const { return m_strText; }
    int GetPos() const { return m_nPos; }
    int GetLower() const { return m_nLower; }
    int GetUpper() const { return m_nUpper; }

    // Everything a painter needs for a control of width x height pixels.
    ProgressPaint Layout(int width, int height) const;

private:
    std::string m_strText = "0%";
    int m_nLower = 0;
    int m_nUpper = 0;
    int m_nPos = 0;
    COLORREF m_crBarTop = RGB(0, 0, 255);
    COLORREF m_crBarBottom = RGB(255, 192, 0);
    COLORREF m_crText = RGB(0, 255, 0);

    DialogHost* m_host = nullptr;
    int m_id = 0;
};

// Right edge of the bar for a control whose client rectangle is
// (0, 0, width, height); 0 means no bar.
int ProgressBarRight(int pos, int lower, int upper, int width);

// The lines of the gradient bar in the rectangle (left, top, right,
// bottom), bottom line first.
std::vector<BarLine> GradientLines(int left, int top, int right, int bottom, COLORREF bottomColour,
                                   COLORREF topColour);

inline constexpr COLORREF PROGRESS_BOX_COLOUR = RGB(243, 243, 243);
inline constexpr int PROGRESS_CORNER = 7;

}  // namespace kalvi
