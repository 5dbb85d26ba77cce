// Runs started in the same second are listed, and undone, newest first.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tamsel/batch/journal.h"
#include "tamsel/batch/plan.h"
#include "testsupport.h"

namespace tamsel::test {
namespace {

// Starts twelve runs in a tight loop, ending each before the next begins, and checks that
// ListRunJournals returns their ids in exactly the reverse of the order they were started.
TEST(RunJournals, RunsOfOneSecondAreListedNewestFirst) {
    TempDir folder, destination;
    RunPlan plan;
    plan.destination = destination.path();
    std::vector<std::string> started;
    for (int i = 0; i < 12; ++i) {
        Result<RunJournal> journal = RunJournal::Begin(folder.path(), plan);
        ASSERT_TRUE(journal) << journal.message();
        journal->End(false);
        started.push_back(journal->Id());
    }
    const std::vector<RunRecord> listed = ListRunJournals(folder.path());
    ASSERT_EQ(listed.size(), started.size());
    // started is oldest first, so listed[0] must be started[11] and listed[11] must be started[0].
    for (size_t i = 0; i < listed.size(); ++i)
        EXPECT_EQ(listed[i].id, started[started.size() - 1 - i]) << i;
}

}  // namespace
}  // namespace tamsel::test
