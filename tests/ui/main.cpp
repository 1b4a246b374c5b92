// Widget tests run on a real QApplication, offscreen unless told otherwise.
// Each test gets a configuration folder of its own: no test reads the
// user's settings or what an earlier test left.
#include <QApplication>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {

class FreshConfigHome : public ::testing::EmptyTestEventListener {
    void OnTestStart(const ::testing::TestInfo& /*test*/) override
    {
        home_ = std::make_unique<QTemporaryDir>();
        if (!home_->isValid()) {
            std::fprintf(
                stderr, "no temporary folder for XDG_CONFIG_HOME: %s\n", qPrintable(home_->errorString()));
            std::abort();
        }
        qputenv("XDG_CONFIG_HOME", home_->path().toLocal8Bit());
        qputenv("XDG_CACHE_HOME", (home_->path() + QStringLiteral("/cache")).toLocal8Bit());
    }
    void OnTestEnd(const ::testing::TestInfo& /*test*/) override { home_.reset(); }

    std::unique_ptr<QTemporaryDir> home_;
};

} // namespace

int main(int argc, char* argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::UnitTest::GetInstance()->listeners().Append(new FreshConfigHome);
    return RUN_ALL_TESTS();
}
