// Test entry for the screen tests: one QApplication for the whole run.

#include <gtest/gtest.h>

#include <QApplication>
#include <QTemporaryDir>

#include "app/state_store.h"
#include "app/write_journal.h"

namespace {

// Each test starts from a program that remembers nothing.
class ForgetState : public ::testing::EmptyTestEventListener {
    void OnTestStart(const ::testing::TestInfo&) override {
        app::State().clear();
        // Opened again on the first write, in the file the test names (QVREG_JOURNAL).
        app::CloseWriteJournal();
    }
};

}  // namespace

int main(int argc, char** argv) {
    // Screen tests never need a display; ctest's discovery also runs this program.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    // What windows remember stays inside the run, never the user's own state file.
    QTemporaryDir state;
    app::UseStateFile(state.filePath(QStringLiteral("state.ini")));
    // And the journal of writes too, unless a test names a file of its own.
    qputenv("QVREG_JOURNAL", state.filePath(QStringLiteral("journal.sqlite3")).toUtf8());
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::UnitTest::GetInstance()->listeners().Append(new ForgetState);
    const int rc = RUN_ALL_TESTS();
    app::UseStateFile({});
    return rc;
}
