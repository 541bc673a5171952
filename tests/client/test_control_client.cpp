// The control client: the result mapping as a table, and the asynchronous
// requests as real processes through stand-ins for pkexec and the service.
#include "orvik_control_client.h"
#include "stand_in.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <string>

namespace {

// This address passes orvik_client_valid_pci, whose test accepts the same text, so a request that
// uses it can be refused only for its other arguments.
const char *const PCI = "0000:03:00.0";
// The report counts only when it is complete to the last byte: the table below turns it into a
// protocol error once the final newline is missing or a second one follows.
const char *const OK_REPORT = "PROTOCOL 1\nTRANSACTION OK\nDONE\n";
// The doubled backslashes leave \n in the shell's single-quoted text, where printf turns it into a
// line feed. What the process writes is then equal to OK_REPORT.
const char *const OK_REPORT_SH = "printf 'PROTOCOL 1\\nTRANSACTION OK\\nDONE\\n'";
// A transaction that did not succeed has no DONE line, and both texts below are looked for only
// with exit status 6.
const char *const ROLLED_BACK = "PROTOCOL 1\nTRANSACTION ROLLED_BACK\n";
const char *const ROLLBACK_FAILED = "PROTOCOL 1\nTRANSACTION ROLLBACK_FAILED\n";

TEST(ClientParseResult, EveryExitStatusAndTextRule)
{
    // Status 0 needs the exact report and a null or empty standard error. Status 5 looks only at
    // standard error, which must be one exact line. Status 6 looks only at standard output and
    // falls back to TRANSACTION_FAILED when the text is neither known one. Statuses 2 and 4 are
    // mapped whatever the texts say. For example, 5 with "ERROR WRITE_DISABLED" but no newline
    // gives PROTOCOL_ERROR, while 7 or 255 gives PROCESS_ERROR even beside a good report.
    const struct {
        int exit_status;
        const char *out, *err;
        orvik_client_status expected;
    } cases[] = {
        {0, OK_REPORT, "", ORVIK_CLIENT_OK},
        {0, OK_REPORT, nullptr, ORVIK_CLIENT_OK},
        {0, "PROTOCOL 1\nTRANSACTION OK\nDONE", "", ORVIK_CLIENT_PROTOCOL_ERROR},  // no final newline
        {0, OK_REPORT, "warning\n", ORVIK_CLIENT_PROTOCOL_ERROR},                  // stray standard error
        {0, OK_REPORT, " ", ORVIK_CLIENT_PROTOCOL_ERROR},
        {0, "", "", ORVIK_CLIENT_PROTOCOL_ERROR},
        {0, nullptr, nullptr, ORVIK_CLIENT_PROTOCOL_ERROR},
        {0, "PROTOCOL 1\nTRANSACTION OK\nDONE\n\n", "", ORVIK_CLIENT_PROTOCOL_ERROR},
        {1, OK_REPORT, "", ORVIK_CLIENT_PROCESS_ERROR},
        {2, "", "ERROR INVALID_PCI\n", ORVIK_CLIENT_INVALID},
        {2, nullptr, "anything", ORVIK_CLIENT_INVALID},
        {3, "", "ERROR PRIVILEGE_REQUIRED\n", ORVIK_CLIENT_PRIVILEGE_REQUIRED},
        {4, "x", "y", ORVIK_CLIENT_GPU_UNAVAILABLE},
        {5, "", "ERROR WRITE_DISABLED\n", ORVIK_CLIENT_WRITE_DISABLED},
        {5, "ignored\n", "ERROR WRITE_DISABLED\n", ORVIK_CLIENT_WRITE_DISABLED},  // standard output ignored
        {5, "", "ERROR WRITE_DISABLED", ORVIK_CLIENT_PROTOCOL_ERROR},            // no newline
        {5, "", "ERROR WRITE_DISABLED\nmore\n", ORVIK_CLIENT_PROTOCOL_ERROR},
        {5, "", nullptr, ORVIK_CLIENT_PROTOCOL_ERROR},
        {6, ROLLED_BACK, "", ORVIK_CLIENT_ROLLED_BACK},
        {6, ROLLED_BACK, "noise on standard error\n", ORVIK_CLIENT_ROLLED_BACK},  // standard error ignored
        {6, ROLLBACK_FAILED, "noise\n", ORVIK_CLIENT_ROLLBACK_FAILED},
        {6, "PROTOCOL 1\nTRANSACTION ROLLED_BACK", "", ORVIK_CLIENT_TRANSACTION_FAILED},
        {6, OK_REPORT, "", ORVIK_CLIENT_TRANSACTION_FAILED},
        {6, nullptr, nullptr, ORVIK_CLIENT_TRANSACTION_FAILED},
        {7, "", "", ORVIK_CLIENT_PROCESS_ERROR},
        {125, "", "", ORVIK_CLIENT_PROCESS_ERROR},
        {126, "", "", ORVIK_CLIENT_CANCELLED},
        {127, "", "", ORVIK_CLIENT_NOT_AUTHORIZED},
        {128, "", "", ORVIK_CLIENT_PROCESS_ERROR},
        {255, OK_REPORT, "", ORVIK_CLIENT_PROCESS_ERROR},
        {-1, OK_REPORT, "", ORVIK_CLIENT_PROCESS_ERROR},  // death by a signal
    };
    // EXPECT_EQ lets the remaining rows run after a mismatch. The texts are replaced by "(null)"
    // when absent because a null char pointer must not be streamed.
    for (const auto &c : cases)
        EXPECT_EQ(orvik_client_parse_result(c.exit_status, c.out, c.err), c.expected)
            << "exit " << c.exit_status << " out \"" << (c.out ? c.out : "(null)") << "\" err \""
            << (c.err ? c.err : "(null)") << "\"";
}

TEST(ClientResultText, FixedWordsAndFallback)
{
    // The position of a word is the numeric value of its status, so a status inserted in the
    // middle of the enumeration shifts the rest and fails here. A status appended at the end needs
    // a new word, a higher loop bound and a new first unknown value.
    const char *const words[] = {"OK",          "INVALID",         "CANCELLED",      "NOT_AUTHORIZED",
                                 "WRITE_DISABLED", "PRIVILEGE_REQUIRED", "GPU_UNAVAILABLE", "TRANSACTION_FAILED",
                                 "ROLLED_BACK", "ROLLBACK_FAILED", "PROTOCOL_ERROR", "PROCESS_ERROR",
                                 "UNAVAILABLE", "BUSY"};
    for (int i = 0; i < 14; ++i)
        EXPECT_STREQ(orvik_client_result_text(i), words[i]);
    // 14 is the first value past BUSY at 13, and -1 lies just below OK. Both must give the
    // fallback word and not read outside the known range.
    EXPECT_STREQ(orvik_client_result_text(14), "UNKNOWN");
    EXPECT_STREQ(orvik_client_result_text(-1), "UNKNOWN");
}

TEST(ClientValidPci, StrictLowerCaseRule)
{
    // The second address takes the largest device and function numbers, 1f and 7.
    for (const char *good : {"0000:03:00.0", "abcd:ef:1f.7", "0000:00:02.0"})
        EXPECT_TRUE(orvik_client_valid_pci(good)) << good;
    // Device 20 is hexadecimal for 32 and exceeds 1f, and function 8 exceeds 7, so well-formed
    // digits alone are not enough. The other rows break the case, the field widths, the separators
    // or the digits.
    for (const char *bad : {"0000:03:00.8", "0000:03:20.0", "0000:03:00.a", "0000:0A:00.0", "0000:03:00.00",
                            "000:03:00.0", "0000-03:00.0", "0000:03:00:0", "", "0000:03:0g.0"})
        EXPECT_FALSE(orvik_client_valid_pci(bad)) << bad;
    EXPECT_FALSE(orvik_client_valid_pci(nullptr));
}

TEST(ClientFinish, AbsentResultIsInvalid)
{
    // The error pointer starts null and must still be null afterwards: an absent result is
    // reported through the status alone.
    GError *error = nullptr;
    EXPECT_EQ(orvik_client_finish(nullptr, &error), ORVIK_CLIENT_INVALID);
    EXPECT_EQ(error, nullptr);
}

// One completed request as the callback saw it.
struct Outcome {
    bool done = false;
    // -1 is outside the worded statuses 0 to 13, so an outcome whose callback never ran cannot
    // pass for a real result.
    orvik_client_status status = -1;
    GError *error = nullptr;
    // It starts as true so that a later EXPECT_FALSE holds only if the callback really sampled the
    // flag.
    bool busy_at_completion = true;
    // The outcome owns the error that orvik_client_finish stores in it. Freeing it here also
    // covers tests that leave early through an ASSERT. A copied Outcome would free the same error
    // twice, so outcomes are passed by address.
    ~Outcome()
    {
        if (error)
            g_error_free(error);
    }
};

// user_data must point to an Outcome that lives until the callback has run. The busy flag is read
// before anything else, to catch its state on entry, and done is set last, so that wait_for
// returns with status and error already filled in.
void record(GObject *, GAsyncResult *result, gpointer user_data)
{
    auto *outcome = static_cast<Outcome *>(user_data);
    outcome->busy_at_completion = orvik_client_is_busy();
    outcome->status = orvik_client_finish(result, &outcome->error);
    outcome->done = true;
}

// Completions are delivered by the default main context, so nothing arrives unless this loop runs
// it. The result is false when ten seconds pass without the callback.
bool wait_for(const Outcome &outcome)
{
    const gint64 end = g_get_monotonic_time() + 10 * G_USEC_PER_SEC;
    while (!outcome.done) {
        if (g_get_monotonic_time() > end)
            return false;
        // The iteration does not block, because a blocking one could sleep past the deadline if no
        // event ever came. The pause of 2 ms keeps the loop from spinning.
        if (!g_main_context_iteration(nullptr, FALSE))
            g_usleep(2000);
    }
    return true;
}

class ClientProcess : public ::testing::Test {
protected:
    // The busy state belongs to no object passed to the client, so tests in one process share it,
    // and a request left running would make the next test see BUSY. TearDown runs before stand_ins
    // is destroyed, so the programs are still there during the wait.
    void TearDown() override { EXPECT_TRUE(wait_for_idle_client()); }

    StandIns stand_ins;
};

TEST_F(ClientProcess, InvalidArgumentsCompleteInvalidWithoutSpawning)
{
    // If a refused request were started after all, exit status 0 without output would map to
    // PROTOCOL_ERROR and not to the expected INVALID.
    stand_ins.pkexec_body("exit 0");
    // The first three rows break the range: a zero minimum, a zero maximum, and 900 above 300. The
    // last three have a usable range, so only the address can cause the refusal.
    const struct {
        const char *pci;
        uint32_t min, max;
    } frequencies[] = {{PCI, 0, 300}, {PCI, 300, 0}, {PCI, 900, 300}, {"0000:03:00.8", 300, 300},
                       {"0000:0A:00.0", 300, 900}, {nullptr, 300, 300}};
    for (const auto &f : frequencies) {
        Outcome outcome;
        orvik_client_set_frequency_async(f.pci, f.min, f.max, record, &outcome);
        // This is checked before the main loop runs. Even a request refused at once must complete
        // through the loop, so that the callback never runs inside the call that started it.
        EXPECT_FALSE(outcome.done) << "completed synchronously";
        ASSERT_TRUE(wait_for(outcome));
        EXPECT_EQ(outcome.status, ORVIK_CLIENT_INVALID) << f.min << " " << f.max;
        EXPECT_EQ(outcome.error, nullptr);
        EXPECT_FALSE(orvik_client_is_busy());
    }
    // Names are matched exactly: "Base" fails by case and "power-saving" by its hyphen. The last
    // row has a good name and a bad function number.
    const struct {
        const char *pci, *profile;
    } profiles[] = {{PCI, "Base"}, {PCI, "power-saving"}, {PCI, nullptr}, {PCI, ""}, {"0000:03:00.9", "base"}};
    for (const auto &p : profiles) {
        Outcome outcome;
        orvik_client_set_profile_async(p.pci, p.profile, record, &outcome);
        ASSERT_TRUE(wait_for(outcome));
        EXPECT_EQ(outcome.status, ORVIK_CLIENT_INVALID) << (p.profile ? p.profile : "(null)");
    }
    EXPECT_EQ(stand_ins.args(), "") << "a rejected request started pkexec";
}

TEST_F(ClientProcess, CommandLinesReachPkexecAsSeparateArguments)
{
    stand_ins.pkexec_body("printf 'ERROR WRITE_DISABLED\\n' >&2; exit 5");
    Outcome frequency;
    orvik_client_set_frequency_async(PCI, 300, 300, record, &frequency);
    ASSERT_TRUE(wait_for(frequency));
    EXPECT_EQ(frequency.status, ORVIK_CLIENT_WRITE_DISABLED);
    EXPECT_FALSE(frequency.busy_at_completion);
    // The recorder writes one argument per line, so equal limits still show up as two separate
    // values. The pkexec option must stand before the service path, since whatever follows the
    // path belongs to the service.
    EXPECT_EQ(stand_ins.args(),
              "--disable-internal-agent\n" + stand_ins.service() + "\n--set-frequency\n0000:03:00.0\n300\n300\n");

    Outcome profile;
    orvik_client_set_profile_async(PCI, "power_saving", record, &profile);
    ASSERT_TRUE(wait_for(profile));
    EXPECT_EQ(profile.status, ORVIK_CLIENT_WRITE_DISABLED);
    EXPECT_EQ(stand_ins.args(),
              "--disable-internal-agent\n" + stand_ins.service() + "\n--set-profile\n0000:03:00.0\npower_saving\n");
}

TEST_F(ClientProcess, TheServiceStandardInputIsNotAPipe)
{
    // No pipe is made for it: GSubprocess connects it to /dev/null.
    stand_ins.pkexec_body("[ \"$(readlink /proc/$$/fd/0)\" = /dev/null ] || exit 1\n" + std::string(OK_REPORT_SH));
    Outcome outcome;
    orvik_client_set_profile_async(PCI, "base", record, &outcome);
    ASSERT_TRUE(wait_for(outcome));
    // The script leaves with status 1 before it prints the report when descriptor 0 is anything
    // else, so OK also proves where standard input leads.
    EXPECT_EQ(outcome.status, ORVIK_CLIENT_OK);
}

TEST_F(ClientProcess, SecondRequestWhileOneRunsIsBusyAndTheFirstStillFinishes)
{
    // The script holds the first request open until release() is called, which makes the overlap
    // certain and not a matter of timing.
    stand_ins.pkexec_body(stand_ins.wait_for_release() + "\nprintf 'PROTOCOL 1\\nTRANSACTION OK\\nDONE\\n'");
    Outcome first, second;
    orvik_client_set_frequency_async(PCI, 300, 2450, record, &first);
    EXPECT_TRUE(orvik_client_is_busy());
    orvik_client_set_profile_async(PCI, "base", record, &second);
    ASSERT_TRUE(wait_for(second));
    // The refusal arrives through the second request's own callback. The checks after it show that
    // it neither ended the first request nor cleared the flag the first one holds.
    EXPECT_EQ(second.status, ORVIK_CLIENT_BUSY);
    EXPECT_FALSE(first.done);
    EXPECT_TRUE(orvik_client_is_busy());

    stand_ins.release();
    ASSERT_TRUE(wait_for(first));
    EXPECT_EQ(first.status, ORVIK_CLIENT_OK);
    EXPECT_FALSE(first.busy_at_completion);
    EXPECT_FALSE(orvik_client_is_busy());
}

// The flag is free before the callback runs, so the callback can go on.
TEST_F(ClientProcess, CompletionMayStartTheNextRequestAtOnce)
{
    stand_ins.pkexec_body("exit 126");
    // The callback gets a single pointer, and only a lambda without captures converts to a C
    // function pointer, so both outcomes travel in one struct.
    struct Chain {
        Outcome first, second;
    } chain;
    orvik_client_set_profile_async(
        PCI, "base",
        [](GObject *source, GAsyncResult *result, gpointer user_data) {
            auto *c = static_cast<Chain *>(user_data);
            record(source, result, &c->first);
            // If the flag were still held at this point, the second status would be BUSY and not
            // CANCELLED.
            orvik_client_set_profile_async(PCI, "power_saving", record, &c->second);
        },
        &chain);
    ASSERT_TRUE(wait_for(chain.second));
    EXPECT_EQ(chain.first.status, ORVIK_CLIENT_CANCELLED);
    EXPECT_EQ(chain.second.status, ORVIK_CLIENT_CANCELLED);
}

TEST_F(ClientProcess, MissingOrNonExecutableProgramIsUnavailable)
{
    stand_ins.pkexec_body("exit 0");
    unlink(stand_ins.service().c_str());
    Outcome missing_service;
    orvik_client_set_frequency_async(PCI, 300, 300, record, &missing_service);
    ASSERT_TRUE(wait_for(missing_service));
    EXPECT_EQ(missing_service.status, ORVIK_CLIENT_UNAVAILABLE);
    EXPECT_FALSE(missing_service.busy_at_completion);
    EXPECT_FALSE(orvik_client_is_busy());

    // The service exists again but mode 0644 has no execute bit, so existence alone must not
    // satisfy the client.
    std::ofstream(stand_ins.service()) << "#!/bin/sh\n";
    chmod(stand_ins.service().c_str(), 0644);
    Outcome plain_file;
    orvik_client_set_profile_async(PCI, "base", record, &plain_file);
    ASSERT_TRUE(wait_for(plain_file));
    EXPECT_EQ(plain_file.status, ORVIK_CLIENT_UNAVAILABLE);

    // The service is made executable again so that the missing pkexec is the only reason left for
    // UNAVAILABLE.
    chmod(stand_ins.service().c_str(), 0755);
    unlink(stand_ins.pkexec().c_str());
    Outcome missing_pkexec;
    orvik_client_set_profile_async(PCI, "base", record, &missing_pkexec);
    ASSERT_TRUE(wait_for(missing_pkexec));
    EXPECT_EQ(missing_pkexec.status, ORVIK_CLIENT_UNAVAILABLE);
    EXPECT_FALSE(orvik_client_is_busy());
    EXPECT_EQ(stand_ins.args(), "");
}

TEST_F(ClientProcess, SpawnFailureArrivesAsErrorAndFreesTheFlag)
{
    // The file is present, but exec fails because its interpreter does not exist. This gets past
    // the checks that give UNAVAILABLE and fails in the spawn itself, which is reported with a
    // GError.
    stand_ins.pkexec_script("#!/nonexistent/interpreter\n");
    Outcome outcome;
    orvik_client_set_profile_async(PCI, "base", record, &outcome);
    ASSERT_TRUE(wait_for(outcome));
    EXPECT_EQ(outcome.status, ORVIK_CLIENT_PROCESS_ERROR);
    ASSERT_NE(outcome.error, nullptr);
    EXPECT_NE(outcome.error->message, nullptr);
    EXPECT_FALSE(outcome.busy_at_completion);
}

// The output is refused, but the flag is only released once the process is
// gone: it keeps running after closing its streams.
TEST_F(ClientProcess, OutputThatIsNotUtf8IsProcessErrorAfterTheProcessIsReaped)
{
    // The bytes 377 and 376 (octal) never occur in UTF-8. Closing both streams gives the reader
    // its end of file while the shell lives on for another 0.3 seconds, so a client that completed
    // at end of file would be caught.
    stand_ins.pkexec_body("printf 'PROTOCOL 1\\n\\377\\376\\n'; exec >&- 2>&-; sleep 0.3; exit 0");
    struct Reaped {
        Outcome outcome;
        std::string pid_file;
        bool gone = false;
    } reaped;
    reaped.pid_file = stand_ins.pid_file();
    orvik_client_set_profile_async(
        PCI, "base",
        [](GObject *source, GAsyncResult *result, gpointer user_data) {
            auto *r = static_cast<Reaped *>(user_data);
            // It stays 0 when the file cannot be read. The test for pid > 0 comes first because
            // kill with 0 addresses the caller's whole process group.
            pid_t pid = 0;
            std::ifstream(r->pid_file) >> pid;
            // kill() still finds a zombie; ESRCH means the process was reaped.
            r->gone = pid > 0 && kill(pid, 0) != 0 && errno == ESRCH;
            record(source, result, &r->outcome);
        },
        &reaped);
    ASSERT_TRUE(wait_for(reaped.outcome));
    EXPECT_EQ(reaped.outcome.status, ORVIK_CLIENT_PROCESS_ERROR);
    // Refused output gives a status without a GError, unlike a failed spawn.
    EXPECT_EQ(reaped.outcome.error, nullptr);
    EXPECT_FALSE(reaped.outcome.busy_at_completion);
    EXPECT_TRUE(reaped.gone);
}

TEST_F(ClientProcess, DeathBySignalIsProcessError)
{
    // The complete report is written before the shell kills itself, so the good text must not
    // outweigh the abnormal end. It is the process form of the table's row for -1.
    stand_ins.pkexec_body("printf 'PROTOCOL 1\\nTRANSACTION OK\\nDONE\\n'; kill -TERM $$");
    Outcome outcome;
    orvik_client_set_frequency_async(PCI, 300, 2450, record, &outcome);
    ASSERT_TRUE(wait_for(outcome));
    EXPECT_EQ(outcome.status, ORVIK_CLIENT_PROCESS_ERROR);
    EXPECT_EQ(outcome.error, nullptr);
}

TEST_F(ClientProcess, ExitStatusesAndTextsThroughTheProcess)
{
    const struct {
        const char *body;
        orvik_client_status expected;
    } cases[] = {
        {"printf 'PROTOCOL 1\\nTRANSACTION OK\\nDONE\\n'", ORVIK_CLIENT_OK},
        {"printf 'PROTOCOL 1\\nTRANSACTION OK\\nDONE'", ORVIK_CLIENT_PROTOCOL_ERROR},
        {"printf 'PROTOCOL 1\\nTRANSACTION OK\\nDONE\\n'; echo note >&2", ORVIK_CLIENT_PROTOCOL_ERROR},
        {"printf 'ERROR WRITE_DISABLED' >&2; exit 5", ORVIK_CLIENT_PROTOCOL_ERROR},
        {"printf 'PROTOCOL 1\\nTRANSACTION ROLLED_BACK\\n'; echo detail >&2; exit 6", ORVIK_CLIENT_ROLLED_BACK},
        {"exit 1", ORVIK_CLIENT_PROCESS_ERROR},
        {"exit 7", ORVIK_CLIENT_PROCESS_ERROR},
        {"exit 125", ORVIK_CLIENT_PROCESS_ERROR},
        {"exit 127", ORVIK_CLIENT_NOT_AUTHORIZED},
    };
    for (const auto &c : cases) {
        // The script is replaced in each round, so each request must have finished before the next
        // body is written.
        stand_ins.pkexec_body(c.body);
        Outcome outcome;
        orvik_client_set_frequency_async(PCI, 600, 600, record, &outcome);
        ASSERT_TRUE(wait_for(outcome)) << c.body;
        EXPECT_EQ(outcome.status, c.expected) << c.body;
    }
}

}  // namespace
