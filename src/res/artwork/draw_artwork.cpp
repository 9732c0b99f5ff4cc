// Draws Kalvi's artwork: the window face, the picture buttons, the lamps
// and the program icon. The pictures in src/res/pictures are its output and
// are committed, so building the program never needs to run this.
//
//   kalvi-draw-artwork OUTPUT_DIR
//
// Every picture comes twice: NAME.png at one picture pixel per screen
// pixel and NAME@2x.png, drawn from the same shapes at twice the size, for
// screens at a scale factor of 2 (the window picks it then).
//
// Every box below is in picture coordinates (the window's client
// coordinates); the larger pictures are painted through a device pixel
// ratio of 2, so the same coordinates serve both. The controls lie on top
// of the picture at fixed places, so the labels, the white version field
// and the lamp captions must sit exactly where the controls expect them.
#include <QApplication>
#include <QDir>
#include <QFont>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QRectF>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// Inclusive pixel box, as the layout is written down.
QRectF Box(int left, int top, int right, int bottom) {
    return QRectF(left, top, right - left + 1, bottom - top + 1);
}

const QColor kBodyTop(14, 44, 102);
const QColor kBodyBottom(8, 28, 72);
const QColor kPanelFill(18, 54, 118);
const QColor kPanelEdge(46, 98, 176);
const QColor kTrace(30, 74, 146);
const QColor kTraceFaint(22, 58, 122);
const QColor kTraceBright(58, 122, 204);
const QColor kPad(86, 150, 222);
const QColor kWhite(255, 255, 255);

// Small deterministic generator, so the circuit comes out the same on
// every run and every machine.
class Lcg {
public:
    explicit Lcg(unsigned seed) : m_state(seed) {}
    unsigned Next() {
        m_state = m_state * 1103515245u + 12345u;
        return (m_state >> 16) & 0x7FFF;
    }
    int Range(int lo, int hi) { return lo + static_cast<int>(Next() % static_cast<unsigned>(hi - lo + 1)); }

private:
    unsigned m_state;
};

// The texts drawn into the pictures, in each language the window speaks.
// Chinese letters keep their square proportions and are drawn a little
// taller than the capitals, which they would otherwise be squeezed into.
struct Labels {
    const char* suffix;  // of the file names: "" or "-zh_CN"
    bool cjk;
    const char* title;
    const char* repair;
    const char* box;
    const char* esc;
    const char* firmware;
    const char* version;
    const char* boxConnection;
    const char* escConnection;
    const char* usbConnection;
    const char* update;
};
const Labels kEnglish = {"",        false,         "Kalvi  \u2013  firmware updater", "REPAIR MODE", "PROGRAM BOX",
                         "ESC",     "FIRMWARE",    "VERSION",  "Program Box Connection",   "ESC Connection",
                         "USB Connection", "UPDATE"};
const Labels kChinese = {"-zh_CN", true,        "Kalvi  \u2013  固件升级工具", "修复模式", "编程盒",
                         "电调",    "固件",       "版本",      "编程盒连接",                 "电调连接",
                         "USB 连接", "升级"};

const char* FontFamily(bool cjk) { return cjk ? "WenQuanYi Micro Hei" : "DejaVu Sans"; }

// A large font for outlines that are scaled to their place afterwards.
QFont OutlineFont(int weight, bool cjk = false) {
    QFont font(FontFamily(cjk));
    font.setPixelSize(64);
    font.setWeight(static_cast<QFont::Weight>(weight));
    return font;
}

void FillOutline(QPainter& p, const QPainterPath& outline, const QColor& colour) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(colour);
    p.drawPath(outline);
    p.restore();
}

// Text whose outline fills the box exactly: the labels are painted where
// the controls expect them, so their extent matters more than the font's
// own proportions.
void FittedText(QPainter& p, const QString& text, const QRectF& box, const QColor& colour, int weight = QFont::Normal) {
    const QFont font = OutlineFont(weight);
    QPainterPath path;
    path.addText(0, 0, font, text);
    QRectF b = path.boundingRect();
    QTransform t;
    t.translate(box.left(), box.top());
    t.scale(box.width() / b.width(), box.height() / b.height());
    t.translate(-b.left(), -b.top());
    FillOutline(p, t.map(path), colour);
}

// Chinese text 1.4 times the box's height, centred on it from its left
// edge, narrowed only where it would pass maxWidth.
void SquareText(QPainter& p, const QString& text, const QRectF& box, qreal maxWidth, const QColor& colour,
                int weight = QFont::Normal) {
    const QFont font = OutlineFont(weight, true);
    QPainterPath path;
    path.addText(0, 0, font, text);
    const QRectF b = path.boundingRect();
    const qreal height = box.height() * 1.4;
    const qreal scale = std::min(height / b.height(), maxWidth / b.width());
    QTransform t;
    t.translate(box.left(), box.center().y() - b.height() * scale / 2);
    t.scale(scale, scale);
    t.translate(-b.left(), -b.top());
    FillOutline(p, t.map(path), colour);
}

// A label where the window expects it: English fills its box, Chinese
// keeps its proportions within maxWidth.
void Label(QPainter& p, const Labels& labels, const char* text, const QRectF& box, qreal maxWidth) {
    if (labels.cjk) SquareText(p, QString::fromUtf8(text), box, maxWidth, kWhite);
    else FittedText(p, QString::fromUtf8(text), box, kWhite);
}

// Text at a given cap height, left edge and top of its capitals; the width
// follows from the font. Used for the title, which has room to spare.
void TitleText(QPainter& p, const QString& text, qreal left, qreal capTop, qreal capHeight, const QColor& colour,
               int weight, bool cjk) {
    const QFont font = OutlineFont(weight, cjk);
    QPainterPath cap;
    cap.addText(0, 0, font, "H");
    qreal scale = capHeight / cap.boundingRect().height();
    QPainterPath path;
    path.addText(0, 0, font, text);
    QTransform t;
    t.translate(left, capTop);
    t.scale(scale, scale);
    t.translate(-path.boundingRect().left(), -cap.boundingRect().top());
    FillOutline(p, t.map(path), colour);
}

// Capitals of a given height centred on a button face, narrowed only when
// the font's own width would not leave the face's margins free.
void ButtonText(QPainter& p, const QString& text, qreal centreX, qreal capTop, qreal capHeight, qreal maxWidth,
                const QColor& colour, int weight, bool cjk) {
    const QFont font = OutlineFont(weight, cjk);
    QPainterPath cap;
    cap.addText(0, 0, font, "H");
    const qreal scale = capHeight / cap.boundingRect().height();
    QPainterPath path;
    path.addText(0, 0, font, text);
    const QRectF b = path.boundingRect();
    const qreal xScale = std::min(scale, maxWidth / b.width());
    QTransform t;
    t.translate(centreX - b.width() * xScale / 2, capTop);
    t.scale(xScale, scale);
    t.translate(-b.left(), -cap.boundingRect().top());
    FillOutline(p, t.map(path), colour);
}

QPolygonF Hexagon(QPointF centre, qreal radius, qreal rotation = 0) {
    QPolygonF poly;
    for (int i = 0; i < 6; ++i) {
        qreal a = (60.0 * i + 30.0 + rotation) * M_PI / 180.0;
        poly << QPointF(centre.x() + radius * std::cos(a), centre.y() + radius * std::sin(a));
    }
    return poly;
}

// The emblem: nested hexagons with a lightning bolt, the mark of a
// device that carries current to a motor.
void DrawEmblem(QPainter& p, QPointF c, qreal r, bool forIcon) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    QRadialGradient glow(c, r * 1.25);
    glow.setColorAt(0.0, QColor(40, 110, 200, forIcon ? 0 : 110));
    glow.setColorAt(1.0, QColor(40, 110, 200, 0));
    p.setPen(Qt::NoPen);
    p.setBrush(glow);
    p.drawEllipse(c, r * 1.25, r * 1.25);

    QLinearGradient face(c.x(), c.y() - r, c.x(), c.y() + r);
    face.setColorAt(0.0, QColor(32, 92, 176));
    face.setColorAt(1.0, QColor(12, 44, 104));
    p.setBrush(face);
    p.setPen(QPen(QColor(96, 176, 240), r * 0.05, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawPolygon(Hexagon(c, r));
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(QColor(60, 130, 210), r * 0.025));
    p.drawPolygon(Hexagon(c, r * 0.82));

    // Bolt.
    QPolygonF bolt;
    const qreal s = r / 100.0;
    const qreal pts[][2] = {{14, -70}, {-34, 8}, {-4, 8}, {-18, 70}, {36, -14}, {6, -14}, {22, -70}};
    for (const auto& pt : pts) bolt << QPointF(c.x() + pt[0] * s, c.y() + pt[1] * s);
    QLinearGradient boltFill(c.x(), c.y() - 70 * s, c.x(), c.y() + 70 * s);
    boltFill.setColorAt(0.0, QColor(255, 236, 120));
    boltFill.setColorAt(1.0, QColor(250, 176, 30));
    p.setBrush(boltFill);
    p.setPen(QPen(QColor(120, 70, 10), r * 0.02, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawPolygon(bolt);
    p.restore();
}

void DrawTitleStrip(QPainter& p, const Labels& labels) {
    QLinearGradient strip(0, 0, 0, 29);
    strip.setColorAt(0.0, QColor(204, 228, 250));
    strip.setColorAt(1.0, QColor(148, 194, 238));
    p.fillRect(QRect(0, 0, 600, 29), strip);
    p.fillRect(QRect(0, 29, 600, 1), QColor(84, 134, 200));

    // Logo: a small copy of the emblem.
    DrawEmblem(p, QPointF(17, 15), 11, true);
    TitleText(p, QString::fromUtf8(labels.title), 34, 10, 10, QColor(16, 40, 92), QFont::Bold, labels.cjk);

    // The caption's close glyph; the CLOSE button lies over it.
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(150, 30, 26), 1));
    p.setBrush(QColor(212, 56, 48));
    p.drawRoundedRect(QRectF(555.5, 5.5, 37, 20), 3, 3);
    p.setPen(QPen(kWhite, 2, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(569, 11), QPointF(579, 20));
    p.drawLine(QPointF(579, 11), QPointF(569, 20));
    p.restore();
}

bool Overlaps(const QRectF& r, const std::vector<QRectF>& keepOut) {
    for (const QRectF& k : keepOut)
        if (r.intersects(k)) return true;
    return false;
}

void DrawCircuit(QPainter& p, QPointF emblem, qreal emblemRadius) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    // Where the controls, the labels and the lamps are, the board stays
    // quiet so that they read well.
    const std::vector<QRectF> keepOut = {
        QRectF(6, 40, 256, 192),   // left panel with the target controls
        QRectF(6, 226, 592, 40),   // UPDATE and the progress bar
        QRectF(4, 280, 594, 36),   // lamp strip
    };
    Lcg rng(20240601u);
    // Traces that leave the emblem from each corner and wander outwards.
    QPolygonF hex = Hexagon(emblem, emblemRadius);
    for (int corner = 0; corner < 6; ++corner) {
        for (int strand = 0; strand < 3; ++strand) {
            QPointF at = hex[corner];
            QPointF dir = at - emblem;
            qreal len = std::hypot(dir.x(), dir.y());
            dir /= len;
            // Snap to one of the eight board directions.
            qreal angle = std::atan2(dir.y(), dir.x()) + (strand - 1) * 0.5;
            qreal snapped = std::round(angle / (M_PI / 4)) * (M_PI / 4);
            QPointF step(std::cos(snapped), std::sin(snapped));
            at += QPointF(-step.y(), step.x()) * ((strand - 1) * 7.0);
            QPainterPath trace(at);
            bool ended = false;
            for (int seg = 0; seg < 5 && !ended; ++seg) {
                qreal run = rng.Range(14, 40);
                QPointF next = at + step * run;
                QRectF span = QRectF(at, next).normalized().adjusted(-4, -4, 4, 4);
                if (next.x() < 8 || next.x() > 592 || next.y() < 38 || next.y() > 326 || Overlaps(span, keepOut)) {
                    ended = true;
                    break;
                }
                trace.lineTo(next);
                at = next;
                int turn = rng.Range(-1, 1);
                snapped += turn * (M_PI / 4);
                step = QPointF(std::cos(snapped), std::sin(snapped));
            }
            p.setBrush(Qt::NoBrush);
            p.setPen(QPen(strand == 1 ? kTraceBright : kTrace, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
            p.drawPath(trace);
            p.setPen(QPen(kPad, 1.5));
            p.setBrush(kBodyBottom);
            p.drawEllipse(trace.currentPosition(), 3.2, 3.2);
        }
    }
    // A faint layer of board everywhere; the panels cover it where the
    // controls are.
    for (int i = 0; i < 260; ++i) {
        QPointF at(rng.Range(1, 59) * 10, rng.Range(4, 32) * 10);
        qreal angle = rng.Range(0, 7) * (M_PI / 4);
        QPointF mid = at + QPointF(std::cos(angle), std::sin(angle)) * rng.Range(10, 40);
        qreal angle2 = angle + (rng.Range(0, 1) ? 1 : -1) * (M_PI / 4);
        QPointF end = mid + QPointF(std::cos(angle2), std::sin(angle2)) * rng.Range(8, 30);
        if (QLineF(mid, emblem).length() < emblemRadius * 1.2 || QLineF(end, emblem).length() < emblemRadius * 1.2)
            continue;
        if (end.x() < 4 || end.x() > 596 || end.y() < 34 || end.y() > 329 || mid.y() < 34 || mid.y() > 329) continue;
        QPainterPath trace(at);
        trace.lineTo(mid);
        trace.lineTo(end);
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(kTraceFaint, 1.3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.drawPath(trace);
        p.setPen(QPen(kTraceFaint.lighter(125), 1.0));
        p.drawEllipse(end, 2.0, 2.0);
    }
    // A scatter of short traces with vias over the rest of the board.
    for (int i = 0; i < 200; ++i) {
        QPointF at(rng.Range(2, 58) * 10, rng.Range(4, 32) * 10);
        int dirIndex = rng.Range(0, 7);
        qreal angle = dirIndex * (M_PI / 4);
        QPointF step(std::cos(angle), std::sin(angle));
        qreal run = rng.Range(12, 36);
        QPointF mid = at + step * run;
        qreal angle2 = angle + (rng.Range(0, 1) ? 1 : -1) * (M_PI / 4);
        QPointF end = mid + QPointF(std::cos(angle2), std::sin(angle2)) * rng.Range(10, 30);
        QRectF span = QRectF(at, mid).normalized().united(QRectF(mid, end).normalized()).adjusted(-5, -5, 5, 5);
        if (Overlaps(span, keepOut) || QLineF(at, emblem).length() < emblemRadius * 1.3 ||
            QLineF(end, emblem).length() < emblemRadius * 1.3 || QLineF(mid, emblem).length() < emblemRadius * 1.3)
            continue;
        if (end.x() < 8 || end.x() > 592 || end.y() < 38 || end.y() > 326) continue;
        QPainterPath trace(at);
        trace.lineTo(mid);
        trace.lineTo(end);
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(kTrace, 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.drawPath(trace);
        p.setPen(QPen(kPad, 1.2));
        p.setBrush(kBodyBottom);
        p.drawEllipse(at, 2.4, 2.4);
        p.drawEllipse(end, 2.4, 2.4);
    }
    p.restore();
}

void Panel(QPainter& p, const QRectF& r) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(kPanelEdge, 1));
    p.setBrush(kPanelFill);
    p.drawRoundedRect(r.adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
    p.restore();
}

// An image of w x h picture pixels at the given scale, painted in picture
// coordinates whatever the scale.
QImage NewImage(int w, int h, int scale, QImage::Format format) {
    QImage img(w * scale, h * scale, format);
    img.setDevicePixelRatio(scale);
    return img;
}

QImage DrawBackground(int scale, const Labels& labels) {
    QImage img = NewImage(600, 332, scale, QImage::Format_RGB32);
    QPainter p(&img);
    QLinearGradient body(0, 30, 0, 331);
    body.setColorAt(0.0, kBodyTop);
    body.setColorAt(1.0, kBodyBottom);
    p.fillRect(QRect(0, 30, 600, 302), body);
    DrawTitleStrip(p, labels);

    const QPointF emblem(436, 128);
    const qreal emblemRadius = 78;
    DrawCircuit(p, emblem, emblemRadius);
    DrawEmblem(p, emblem, emblemRadius, false);

    Panel(p, Box(8, 44, 256, 226));
    Panel(p, Box(6, 284, 593, 312));

    Label(p, labels, labels.repair, Box(37, 67, 119, 76), 82);
    Label(p, labels, labels.box, Box(37, 107, 127, 116), 90);
    Label(p, labels, labels.esc, Box(37, 132, 59, 141), 60);
    // Two lines that share one letter size: VERSION is as tall as FIRMWARE
    // and as wide as its letters make it.
    if (labels.cjk) {
        Label(p, labels, labels.firmware, Box(18, 196, 81, 204), 63);
        Label(p, labels, labels.version, Box(18, 212, 81, 220), 63);
    } else {
        FittedText(p, labels.firmware, Box(18, 195, 81, 205), kWhite);
        QFont font("DejaVu Sans");
        font.setPixelSize(64);
        QPainterPath a, b;
        a.addText(0, 0, font, "FIRMWARE");
        b.addText(0, 0, font, "VERSION");
        qreal width = 64.0 * b.boundingRect().width() / a.boundingRect().width();
        FittedText(p, labels.version, QRectF(18, 211, width, 11), kWhite);
    }
    // The white field that the version text sits in.
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(kWhite);
    p.drawRoundedRect(Box(94, 199, 243, 218), 5, 5);
    p.restore();

    // The English label is taller for its descenders; the Chinese ones
    // share one size.
    Label(p, labels, labels.boxConnection, labels.cjk ? Box(37, 293, 175, 302) : Box(37, 292, 175, 304), 138);
    Label(p, labels, labels.escConnection, Box(274, 292, 363, 301), 89);
    Label(p, labels, labels.usbConnection, Box(487, 293, 577, 302), 90);

    // The one-pixel border columns that the window's region cuts away.
    p.fillRect(QRect(0, 0, 1, 332), QColor(40, 80, 150));
    p.fillRect(QRect(599, 0, 1, 332), QColor(40, 80, 150));
    p.end();
    return img;
}

// The part of the background under a control, at the background's scale.
QImage Crop(const QImage& background, int x, int y, int w, int h) {
    const int s = static_cast<int>(background.devicePixelRatio());
    QImage img = background.copy(x * s, y * s, w * s, h * s);
    img.setDevicePixelRatio(s);
    return img;
}

QImage Lamp(const QImage& background, int x, int y, bool lit) {
    QImage img = Crop(background, x, y, 16, 16);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    QRadialGradient g(QPointF(6.5, 6.0), 8.5);
    if (lit) {
        g.setColorAt(0.0, QColor(200, 255, 190));
        g.setColorAt(0.35, QColor(70, 236, 80));
        g.setColorAt(1.0, QColor(16, 150, 40));
        p.setPen(QPen(QColor(8, 84, 24), 1));
    } else {
        g.setColorAt(0.0, QColor(200, 204, 210));
        g.setColorAt(0.35, QColor(140, 144, 152));
        g.setColorAt(1.0, QColor(80, 84, 92));
        p.setPen(QPen(QColor(40, 44, 56), 1));
    }
    p.setBrush(g);
    p.drawEllipse(QRectF(1.5, 1.5, 13, 13));
    return img;
}

QImage UpdateButton(const QImage& background, bool pressed, const Labels& labels) {
    QImage img = Crop(background, 16, 234, 65, 25);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient face(0, 0, 0, 25);
    if (pressed) {
        face.setColorAt(0.0, QColor(36, 76, 156));
        face.setColorAt(1.0, QColor(18, 46, 112));
        p.setPen(QPen(QColor(10, 26, 70), 1));
    } else {
        face.setColorAt(0.0, QColor(196, 226, 252));
        face.setColorAt(1.0, QColor(126, 182, 236));
        p.setPen(QPen(QColor(44, 86, 156), 1));
    }
    p.setBrush(face);
    p.drawRoundedRect(QRectF(0.5, 0.5, 64, 24), 4, 4);
    // The letters are a little taller than the labels beside the radios
    // (10 pixels), and keep 6 pixels of face free on either side.
    const qreal shift = pressed ? 1 : 0;
    const QColor ink = pressed ? kWhite : QColor(0, 0, 0);
    if (labels.cjk) SquareText(p, QString::fromUtf8(labels.update), QRectF(16 + shift, 7.5 + shift, 33, 10), 33, ink, QFont::Bold);
    else ButtonText(p, QString::fromUtf8(labels.update), 32.5 + shift, 7 + shift, 11, 53, ink, QFont::Bold, false);
    return img;
}

QImage CaptionButton(const QImage& background, int x, int width, bool pressed, bool cross) {
    QImage img = Crop(background, x, 4, width, 23);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient face(0, 0, 0, 23);
    if (pressed) {
        face.setColorAt(0.0, QColor(124, 108, 90));
        face.setColorAt(1.0, QColor(92, 78, 62));
    } else {
        face.setColorAt(0.0, QColor(172, 154, 132));
        face.setColorAt(1.0, QColor(132, 114, 94));
    }
    p.setPen(QPen(pressed ? QColor(60, 50, 40) : QColor(88, 74, 58), 1));
    p.setBrush(face);
    p.drawRoundedRect(QRectF(0.5, 0.5, width - 1, 22), 3, 3);
    p.setPen(QPen(kWhite, 2.2, Qt::SolidLine, Qt::RoundCap));
    const qreal shift = pressed ? 1 : 0;
    const qreal cx = width / 2.0 + shift, cy = 11.5 + shift;
    if (cross) {
        p.drawLine(QPointF(cx - 5, cy - 5), QPointF(cx + 5, cy + 5));
        p.drawLine(QPointF(cx + 5, cy - 5), QPointF(cx - 5, cy + 5));
    } else {
        p.setPen(Qt::NoPen);
        p.setBrush(kWhite);
        p.drawRect(QRectF(cx - 6, cy + 3, 12, 3));
    }
    return img;
}

QImage Icon(int size, int scale) {
    QImage img = NewImage(size, size, scale, QImage::Format_ARGB32);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal s = size / 128.0;
    QLinearGradient bg(0, 0, 0, size);
    bg.setColorAt(0.0, kBodyTop.lighter(130));
    bg.setColorAt(1.0, kBodyBottom);
    p.setPen(QPen(kPanelEdge, 3 * s));
    p.setBrush(bg);
    p.drawRoundedRect(QRectF(4 * s, 4 * s, 120 * s, 120 * s), 22 * s, 22 * s);
    DrawEmblem(p, QPointF(64 * s, 64 * s), 50 * s, true);
    return img;
}

// The window keys out pure red; no picture may contain it.
void AvoidColourKey(QImage& img) {
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x) {
            QRgb c = img.pixel(x, y);
            if (qAlpha(c) == 255 && qRed(c) == 255 && qGreen(c) == 0 && qBlue(c) == 0)
                img.setPixel(x, y, qRgb(254, 0, 0));
        }
}

// NAME.png, or NAME@2x.png for a picture drawn at scale 2.
bool Save(QImage img, const QDir& dir, const char* name) {
    AvoidColourKey(img);
    if (img.format() != QImage::Format_ARGB32) img = img.convertToFormat(QImage::Format_RGB888);
    const int scale = static_cast<int>(img.devicePixelRatio());
    QString path = dir.filePath(scale == 1 ? QStringLiteral("%1.png").arg(QLatin1String(name))
                                           : QStringLiteral("%1@%2x.png").arg(QLatin1String(name)).arg(scale));
    if (!img.save(path, "PNG")) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT_DIR\n", argv[0]);
        return 2;
    }
    QDir dir(QString::fromLocal8Bit(argv[1]));
    if (!dir.exists() && !QDir().mkpath(dir.path())) {
        std::fprintf(stderr, "cannot create %s\n", argv[1]);
        return 1;
    }
    bool ok = true;
    for (int scale : {1, 2}) {
        // The pictures with words in them, once per language.
        for (const Labels* labels : {&kChinese, &kEnglish}) {
            const QImage bg = DrawBackground(scale, *labels);
            const std::string suffix = labels->suffix;
            ok = Save(bg, dir, ("background" + suffix).c_str()) && ok;
            ok = Save(UpdateButton(bg, false, *labels), dir, ("update-normal" + suffix).c_str()) && ok;
            ok = Save(UpdateButton(bg, true, *labels), dir, ("update-pressed" + suffix).c_str()) && ok;
        }
        const QImage bg = DrawBackground(scale, kEnglish);
        ok = Save(CaptionButton(bg, 520, 28, false, false), dir, "min-normal") && ok;
        ok = Save(CaptionButton(bg, 520, 28, true, false), dir, "min-pressed") && ok;
        ok = Save(CaptionButton(bg, 554, 40, false, true), dir, "close-normal") && ok;
        ok = Save(CaptionButton(bg, 554, 40, true, true), dir, "close-pressed") && ok;
        ok = Save(Lamp(bg, 14, 290, true), dir, "lamp-box-lit") && ok;
        ok = Save(Lamp(bg, 14, 290, false), dir, "lamp-box-dark") && ok;
        ok = Save(Lamp(bg, 252, 290, true), dir, "lamp-esc-lit") && ok;
        ok = Save(Lamp(bg, 252, 290, false), dir, "lamp-esc-dark") && ok;
        ok = Save(Lamp(bg, 465, 290, true), dir, "lamp-usb-lit") && ok;
        ok = Save(Lamp(bg, 465, 290, false), dir, "lamp-usb-dark") && ok;
        ok = Save(Icon(128, scale), dir, "kalvi-128") && ok;
        ok = Save(Icon(48, scale), dir, "kalvi-48") && ok;
    }
    return ok ? 0 : 1;
}
