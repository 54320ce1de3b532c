// The engine's report read by its line grammar: a verdict comes from the words the engine starts
// a line with, and the names it quotes (an entry's, the archive's) are data. A table of reports
// through a stand-in engine, then real archives whose names quote the engine's own words.
#include <gtest/gtest.h>

#include "EngineTestSupport.hpp"
#include "core/ArchiveEngine.hpp"
#include "core/ArchivePassword.hpp"
#include "core/FailureExplanation.hpp"

namespace corvid {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view usualArchive = "/in/x.7z";

struct ReportCase {
    std::string report;
    bool passwordGiven;
    std::string_view expected; // "" for a failure left to the general explanation
    std::string_view archive = usualArchive;
};

// The runner's verdict on a run that printed `report` on its error stream and exited with 2,
// given `archive` as its last operand.
std::string verdictOn(const ReportCase& given) {
    ArchiveProcessRunner runner;
    if (given.passwordGiven) {
        runner.useSecretInput(std::make_shared<const ArchivePassword>("given"));
    }
    try {
        runner.run("/bin/sh", {"-c", "printf '%s' \"$1\" >&2; exit 2", "sh", given.report,
                               std::string(given.archive)});
    } catch (const EngineRunFailure&) {
        return "";
    } catch (const ArchiveEngineError& error) {
        return error.what();
    }
    return "<succeeded>";
}

TEST(EngineReportTest, PasswordVerdictComesFromTheEnginesOwnLinesNeverFromAQuotedName) {
    const ReportCase cases[] = {
        // The engine's own lines, as 7zz prints them.
        {"ERROR: Wrong password : a.txt\n", false, passwordProtectedMessage},
        {"ERROR: Wrong password : a.txt\n", true, wrongPasswordMessage},
        {"ERROR: CRC Failed in encrypted file. Wrong password? : a.txt\n", true,
         wrongPasswordOrDamagedMessage},
        {"ERROR: Data Error in encrypted file. Wrong password? : a.txt\n"
         "ERROR: Wrong password : b.txt\n",
         true, wrongPasswordOrDamagedMessage},
        {"ERROR: /in/x.7z\nCannot open encrypted archive. Wrong password?\n\n", false,
         passwordProtectedMessage},
        {"ERROR: /in/x.7z\nCannot open encrypted archive. Wrong password?\n\n", true,
         wrongPasswordOrDamagedMessage},
        {"\nERROR: /in/x.7z : Cannot open encrypted archive. Wrong password?\n\n\n", true,
         wrongPasswordOrDamagedMessage},
        // The engine prints a line break in the archive's name as "_".
        {"ERROR: /in/a_b.7z\nCannot open encrypted archive. Wrong password?\n", true,
         wrongPasswordOrDamagedMessage, "/in/a\nb.7z"},
        // An entry's name quoting the engine's words.
        {"ERROR: CRC Failed : wrong password.txt\n", false, ""},
        {"ERROR: CRC Failed : x. Cannot open encrypted archive. Wrong password?\n", true, ""},
        {"ERROR: CRC Failed : Wrong password : a.txt\n", true, ""},
        {"ERROR: Data Error : a Wrong password? : b.txt", true, ""},
        // The sentence only after the line naming this archive, and only in the engine's words.
        {"ERROR: CRC Failed : x\nCannot open encrypted archive. Wrong password?\n", true, ""},
        {"ERROR: /in/other.7z : Cannot open encrypted archive. Wrong password?\n", true, ""},
        {"ERROR: /in/x.7z\n\nCannot open encrypted archive. Wrong password?\n", true, ""},
        {"error: wrong password : a.txt\n", false, ""},
        {"Cannot open encrypted archive. WRONG PASSWORD?", false, ""},
        // The archive's own name quoting them: the engine repeats it on a line of its own.
        {"ERROR: /in/not wrong password.zip\n/in/not wrong password.zip\n"
         "Open ERROR: Cannot open the file as [zip] archive\n\n\nERRORS:\nIs not archive\n",
         false, "", "/in/not wrong password.zip"},
        {"ERROR: /in/y.7z : Cannot open encrypted archive. Wrong password?\n"
         "/in/y.7z : Cannot open encrypted archive. Wrong password?\n"
         "Open ERROR: Cannot open the file as [7z] archive\n",
         true, "", "/in/y.7z : Cannot open encrypted archive. Wrong password?"},
    };
    for (const ReportCase& given : cases) {
        EXPECT_EQ(verdictOn(given), given.expected)
            << given.report << " (password " << given.passwordGiven << ", archive " << given.archive
            << ")";
    }
}

// Real archives whose names quote the engine's words about passwords: an unencrypted ZIP with
// two damaged entries named so, and a file that is no archive at all.
class EngineReportRealTest : public testing::BothPoliciesTest {
protected:
    void SetUp() override {
        ASSERT_EQ(testing::shell("cd " + testing::quoted(sources.path()) + " && python3 -c " +
                                 testing::quoted(R"(
import random, zipfile
names = ['wrong password.txt', 'x. Cannot open encrypted archive. Wrong password?']
with zipfile.ZipFile('quoting.zip', 'w') as z:
    for index, name in enumerate(names):
        z.writestr(name, b'damaged %d ' % index + b'd' * 40)
    z.writestr('b.txt', b'beta')
data = bytearray(open('quoting.zip', 'rb').read())
for index in range(len(names)):
    at = data.find(b'damaged %d ' % index) + 12
    data[at:at + 16] = bytes(b ^ 0xFF for b in data[at:at + 16])
open('quoting.zip', 'wb').write(bytes(data))
open('not wrong password.zip', 'wb').write(random.Random(5).randbytes(3000))
)")),
                  0);
        destination = fs::canonical(destinationFolder.path());
        watch(destination);
    }

    testing::TemporaryFolder sources;
    testing::TemporaryFolder destinationFolder;
    fs::path destination;
};

TEST_P(EngineReportRealTest, EntriesNamedAfterPasswordWordsAreDamageAndSalvageLeavesThemOut) {
    const fs::path quoting = sources.path() / "quoting.zip";
    const std::string damage = filledMessage(FailureExplanation::damagedEntryMessage,
                                             {"quoting.zip", "wrong password.txt"});
    for (const bool passwordGiven : {false, true}) {
        if (passwordGiven) {
            engine.usePassword(std::make_shared<const ArchivePassword>("any"));
        }
        const std::string tested = testing::messageOf([&] { engine.test(quoting, nullptr); });
        EXPECT_TRUE(tested.starts_with(damage + "\n")) << tested;
        const ExtractedArchive result = engine.salvage(quoting, destination, nullptr);
        EXPECT_EQ(
            result.leftOut,
            (LeftOutItems{
                2, {"wrong password.txt", "x. Cannot open encrypted archive. Wrong password?"}}));
        EXPECT_EQ(testing::treeSnapshot(result.path),
                  (std::map<std::string, std::string>{{"b.txt", "file beta"}}));
        fs::remove_all(result.path);
    }
}

TEST_P(EngineReportRealTest, AFileNamedAfterPasswordWordsIsNoArchiveNotAnEncryptedOne) {
    const std::string listed =
        testing::messageOf([&] { engine.list(sources.path() / "not wrong password.zip"); });
    EXPECT_TRUE(listed.starts_with(
        filledMessage(FailureExplanation::notArchiveMessage, {"not wrong password.zip"})))
        << listed;
}

CORVID_BOTH_POLICIES(EngineReportRealTest);

} // namespace
} // namespace corvid
