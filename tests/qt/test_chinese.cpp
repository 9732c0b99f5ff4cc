// The window in Simplified Chinese: its pictures with Chinese words, its
// controls' names and the core's texts through the same catalogue; English
// again once the language is switched back.
#include <gtest/gtest.h>

#include <QImage>

#include "app/catalogue.h"
#include "platform/qt/pictures.h"
#include "window_rig.h"

namespace kalvi::qttest {
namespace {

struct InChinese {
    InChinese() { UseLanguage("zh_CN"); }
    ~InChinese() { UseLanguage(""); }
};

TEST(ChineseWindow, PicturesAndControlNamesAreChinese) {
    {
        InChinese chinese;
        for (int scale : {1, 2}) {
            const QString suffix = scale == 2 ? QStringLiteral("@2x") : QString();
            EXPECT_EQ(qt::LoadPictureImage(IDB_BACKGROUND, scale),
                      QImage(QStringLiteral(":/kalvi/pictures/background-zh_CN%1.png").arg(suffix)));
            EXPECT_EQ(qt::LoadPictureImage(IDB_UPDATE_UP, scale),
                      QImage(QStringLiteral(":/kalvi/pictures/update-normal-zh_CN%1.png").arg(suffix)));
            // Pictures without words have no Chinese edition.
            EXPECT_EQ(qt::LoadPictureImage(IDB_LED_BOX_ON, scale),
                      QImage(QStringLiteral(":/kalvi/pictures/lamp-box-lit%1.png").arg(suffix)));
        }
        WindowRig rig;
        EXPECT_EQ(rig.Control(IDC_BTN_UPDATE)->accessibleName(), QStringLiteral("升级"));
        EXPECT_EQ(rig.Control(IDC_CHK_REPAIR)->accessibleName(), QStringLiteral("修复模式"));
        EXPECT_EQ(rig.Control(IDC_LED_USB_ON)->accessibleName(), QStringLiteral("USB 指示灯"));
    }
    EXPECT_EQ(qt::LoadPictureImage(IDB_BACKGROUND, 1), QImage(QStringLiteral(":/kalvi/pictures/background.png")));
    WindowRig english;
    EXPECT_EQ(english.Control(IDC_BTN_UPDATE)->accessibleName(), QStringLiteral("Update"));
}

TEST(ChineseWindow, UpdatesReportInChinese) {
    InChinese chinese;
    WindowRig rig;
    TempFile hex(HexImage({10, 11, 124}, 0x86, 1, 2), ".hex");
    rig.fileAnswer = hex.path();
    rig.Click(IDC_RADIO_BOX);
    ASSERT_TRUE(rig.TickUntilLinkState(1));
    rig.Click(IDC_BTN_UPDATE);
    EXPECT_EQ(rig.Dlg().m_ctrlProcess.GetText(), "固件映像写入成功");
    for (const Shown& m : rig.messages) ADD_FAILURE() << "message box: " << m.text;

    // A refused file: the fixed text and its reason, both in Chinese.
    TempFile bad(":020000040000FA\nnot a record\n", ".qx");
    rig.fileAnswer = bad.path();
    rig.Click(IDC_RADIO_ESC);
    ASSERT_TRUE(rig.TickUntilLinkState(2, 6));
    rig.Click(IDC_BTN_UPDATE);
    ASSERT_FALSE(rig.messages.empty());
    EXPECT_EQ(rig.messages.back().text, "升级错误：升级文件格式错误！");
    EXPECT_NE(rig.host.LastMessageDetails().find("第 2 行"), std::string::npos) << rig.host.LastMessageDetails();
}

}  // namespace
}  // namespace kalvi::qttest
