// The window program's command line, judged before any window: a usage
// error and a missing display are one line each, with their own statuses.
#include <gtest/gtest.h>

#include <QProcess>
#include <QProcessEnvironment>

namespace {

TEST(WindowCommandLine, AnswersWithoutADisplay) {
    struct Case {
        QStringList args;
        int status;
        const char* starts;  // of the one line on standard error; null: none
    };
    const Case cases[] = {
        {{QStringLiteral("--bogus")}, 2, "kalvi: The following argument was not expected: --bogus"},
        {{QStringLiteral("--sim-fault"), QStringLiteral("esc-silent")}, 2, "kalvi: "},
        {{}, 1, "kalvi: no display to show the window on"},
        {{QStringLiteral("--version")}, 0, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) env.remove(QString::fromLatin1(name));
        QProcess kalvi;
        kalvi.setProcessEnvironment(env);
        kalvi.start(QStringLiteral(KALVI_WINDOW_PROGRAM), c.args);
        ASSERT_TRUE(kalvi.waitForFinished(60000));
        EXPECT_EQ(kalvi.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(kalvi.exitCode(), c.status);
        const QString err = QString::fromUtf8(kalvi.readAllStandardError());
        if (c.starts == nullptr) {
            EXPECT_TRUE(err.isEmpty()) << err.toStdString();
        } else {
            EXPECT_TRUE(err.startsWith(QString::fromUtf8(c.starts))) << err.toStdString();
            EXPECT_EQ(err.count(QLatin1Char('\n')), 1) << err.toStdString();
        }
    }
}

}  // namespace
