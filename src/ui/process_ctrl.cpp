#include "ui/process_ctrl.h"

#include <cstdlib>

#include "app/dialog_host.h"

// Intermediate results kept in wider registers (the x87 unit) fill 29, 57
// and 58 exactly, and the pictures of one edition would differ from the
// others'. A build for such a target must ask for SSE2 arithmetic.
#if defined(__FLT_EVAL_METHOD__) && __FLT_EVAL_METHOD__ != 0
#error "doubles must be evaluated in their own precision: build with -msse2 -mfpmath=sse"
#endif

namespace kalvi {

void CProcessCtrlEx::Bind(DialogHost* host, int controlId) {
    m_host = host;
    m_id = controlId;
}

void CProcessCtrlEx::SetPos(int position) {
    if (position < m_nLower || position > m_nUpper) return;
    m_nPos = position;
    if (m_host) m_host->InvalidateControl(m_id, true);
}

void CProcessCtrlEx::SetText(const std::string& text) { m_strText = text; }

void CProcessCtrlEx::SetRange(int lower, int upper) {
    m_nLower = lower;
    m_nUpper = upper;
}

int ProgressBarRight(int pos, int lower, int upper, int width) {
    if (upper == lower) return 0;
    // Double precision on purpose: positions 29, 57 and 58 of 0..100 fill
    // like 28, 56 and 57, and the painted picture depends on that.
    double fraction = static_cast<double>(pos - lower) / static_cast<double>(upper - lower);
    int p = static_cast<int>(fraction * 100);
    if (p == 0) return 0;
    return p * (width - 1) / 100;
}

std::vector<BarLine> GradientLines(int left, int top, int right, int bottom, COLORREF bottomColour,
                                   COLORREF topColour) {
    std::vector<BarLine> lines;
    int n = bottom - top;
    if (n < 1) return lines;
    const int a[3] = {GetRValue(topColour), GetGValue(topColour), GetBValue(topColour)};
    const int b[3] = {GetRValue(bottomColour), GetGValue(bottomColour), GetBValue(bottomColour)};
    float step[3];
    for (int c = 0; c < 3; ++c) step[c] = static_cast<float>(std::abs(a[c] - b[c])) / static_cast<float>(n);
    lines.reserve(static_cast<std::size_t>(n));
    for (int i = 1; i <= n; ++i) {
        int v[3];
        for (int c = 0; c < 3; ++c) {
            // The product of a float step and a small count is exact in double.
            int delta = static_cast<int>(static_cast<double>(step[c]) * i);
            if (b[c] < a[c]) v[c] = b[c] + delta;
            else if (b[c] > a[c]) v[c] = b[c] - delta;
            else v[c] = a[c];
        }
        lines.push_back(BarLine{bottom - i, left, right - left, RGB(v[0], v[1], v[2])});
    }
    return lines;
}

ProgressPaint CProcessCtrlEx::Layout(int width, int height) const {
    ProgressPaint paint;
    paint.boxColour = PROGRESS_BOX_COLOUR;
    paint.cornerDiameter = PROGRESS_CORNER;
    paint.text = m_strText;
    paint.textColour = m_crText;
    int barRight = ProgressBarRight(m_nPos, m_nLower, m_nUpper, width);
    if (barRight > 0) paint.bar = GradientLines(1, 1, barRight, height - 2, m_crBarBottom, m_crBarTop);
    return paint;
}

}  // namespace kalvi
