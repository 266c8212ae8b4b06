// The one rule by which a path that is run, loaded or passed through is judged: who besides its
// owner may change it, and what a refusal tells the user to do about it.
#include "platform/posix/write_access.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/support/case_label.h"
#include "tests/support/fake_accounts.h"
#include "tests/support/text_marks.h"

namespace {

using testing_support::FakeAccounts;

// Text with {uid} and {gid} standing for this process's user and group.
std::string WithIds(const std::string& text) {
    // Replaces the marks with the effective ids, the same ones the cases use as owner and group,
    // so an expected text can name this user's real uid and gid; for example, "(uid {uid})"
    // becomes "(uid 1000)" for euid 1000.
    return testing_support::FillMarks(
        text, {{"{uid}", std::to_string(::geteuid())}, {"{gid}", std::to_string(::getegid())}});
}

// One judgement: the fake accounts to set up, the status to judge, and the exact text expected
// back.
struct RuleCase : testing_support::LabelledCase {
    // Permission bits only; the test adds S_IFDIR itself.
    mode_t mode;
    std::vector<std::string> members;  // the listed members of alice's group
    gid_t bob_group;  // bob's primary group; kItsOwn: alice's own, which they then share
    // Owner and group the faked status reports; most cases use this process's effective ids, which
    // the expected texts name alice.
    uid_t owner;
    gid_t group;
    const char* full;    // the path from the root
    const char* reason;  // after "the folder plugins "; empty: trusted
    const char* alice_group = "alice";  // the name of alice's primary group
};

// Zero can serve as the marker because no case gives bob root's group; the test swaps it for this
// process's effective gid, the same gid the cases give alice's folders.
constexpr gid_t kItsOwn = 0;  // bob_group: alice's own group

class WriteAccessTest : public ::testing::TestWithParam<RuleCase> {};

// Each case fakes a folder status with its mode, owner and group and compares the rule's whole
// text, so any change to the wording or to which chmod or chown command is suggested shows here.
TEST_P(WriteAccessTest, JudgesWhoElseMayWriteAndSaysHowToFixIt) {
    const RuleCase& c = GetParam();
    // Kept in a local for the whole test body, so the accounts it sets up last through the call
    // below.
    const FakeAccounts accounts = FakeAccounts::AliceAndBob(
        c.members, c.bob_group == kItsOwn ? ::getegid() : c.bob_group, c.alice_group);
    struct stat status {};
    // Only the type, mode bits, owner and group are filled; S_IFDIR makes it a folder, matching
    // the "folder" kind passed below.
    status.st_mode = S_IFDIR | c.mode;
    status.st_uid = c.owner;
    status.st_gid = c.group;
    const std::string reason =
        platform::posix::UntrustedOwnerOrMode(status, "folder", "plugins", c.full);
    // An empty reason means the path is trusted and the call must return empty text; otherwise the
    // ids are filled in after the prefix is joined on.
    EXPECT_EQ(reason, *c.reason ? WithIds(std::string("the folder plugins ") + c.reason) : "");
}

// The trusted cases let the group write when it is the owner's own: named after the owner, listing
// nobody else (the owner listed counts for nothing) and nobody else's primary group; the sticky
// bit changes nothing there. Writable by everyone is refused in every case here. Outside a sticky
// folder, the suggested command drops only o-w when the group is private, but go-w when the group
// is shared too. Seven listed members show as five names and "2 more", and a path with a space and
// a quote is quoted whole for the shell, with the quote written as '\''.
INSTANTIATE_TEST_SUITE_P(
    Rule, WriteAccessTest,
    ::testing::Values(
        RuleCase{{"OnlyTheOwnerWrites"},
                 0755,
                 {},
                 54321,
                 ::geteuid(),
                 ::getegid(),
                 "/home/alice/run/plugins",
                 ""},
        RuleCase{{"GroupWritableByItsOwnersPrivateGroup"},
                 0775,
                 {},
                 54321,
                 ::geteuid(),
                 ::getegid(),
                 "/home/alice/run/plugins",
                 ""},
        RuleCase{{"PrivateGroupListingItsOwner"},
                 0775,
                 {"alice"},
                 54321,
                 ::geteuid(),
                 ::getegid(),
                 "/home/alice/run/plugins",
                 ""},
        RuleCase{{"PrivateGroupInAStickyFolder"},
                 01775,
                 {},
                 54321,
                 ::geteuid(),
                 ::getegid(),
                 "/home/alice/run/plugins",
                 ""},
        RuleCase{{"GroupWithAnotherMember"},
                 0775,
                 {"alice", "bob"},
                 54321,
                 ::geteuid(),
                 ::getegid(),
                 "/home/alice/run/plugins",
                 "may be changed by group or others (mode 0775, owner alice (uid {uid}), group "
                 "alice (gid {gid})): "
                 "its group may write to it and the group alice has other members: bob; "
                 "fix: chmod g-w /home/alice/run/plugins"},
        RuleCase{{"GroupWithManyMembersNamesAFew"},
                 0775,
                 {"m1", "m2", "m3", "m4", "m5", "m6", "m7"},
                 54321,
                 ::geteuid(),
                 ::getegid(),
                 "/home/alice/run/plugins",
                 "may be changed by group or others (mode 0775, owner alice (uid {uid}), group "
                 "alice (gid {gid})): "
                 "its group may write to it and the group alice has other members: m1, m2, m3, m4, "
                 "m5 and 2 more; "
                 "fix: chmod g-w /home/alice/run/plugins"},
        RuleCase{{"GroupThatIsAnotherUsersPrimaryGroup"},
                 0775,
                 {},
                 kItsOwn,
                 ::geteuid(),
                 ::getegid(),
                 "/home/alice/run/plugins",
                 "may be changed by group or others (mode 0775, owner alice (uid {uid}), group "
                 "alice (gid {gid})): "
                 "its group may write to it and the group alice is also the primary group of bob; "
                 "fix: chmod g-w /home/alice/run/plugins"},
        RuleCase{{"SharedGroupThatIsNotTheOwnersPrimary"},
                 0770,
                 {},
                 54321,
                 ::geteuid(),
                 54321,
                 "/home/alice/run/plugins",
                 "may be changed by group or others (mode 0770, owner alice (uid {uid}), group bob "
                 "(gid 54321)): "
                 "its group may write to it and the group bob is not alice's primary group; "
                 "fix: chmod g-w /home/alice/run/plugins"},
        // Others in a shared primary group may be missing from the listing (a directory
        // service need not list its users): only a group of the owner's name is its own.
        RuleCase{{"PrimaryGroupNotNamedAfterItsOwner"},
                 0775,
                 {},
                 54321,
                 ::geteuid(),
                 ::getegid(),
                 "/home/alice/run/plugins",
                 "may be changed by group or others (mode 0775, owner alice (uid {uid}), group "
                 "users (gid {gid})): "
                 "its group may write to it and the group users does not bear its owner's name, "
                 "alice; "
                 "fix: chmod g-w /home/alice/run/plugins",
                 "users"},
        RuleCase{{"GroupUnknownToTheDatabase"},
                 0775,
                 {},
                 54321,
                 ::geteuid(),
                 54999,
                 "/home/alice/run/plugins",
                 "may be changed by group or others (mode 0775, owner alice (uid {uid}), group gid "
                 "54999): "
                 "its group may write to it and its group, gid 54999, has no entry in the group "
                 "database; "
                 "fix: chmod g-w /home/alice/run/plugins"},
        RuleCase{{"WritableByEveryone"},
                 0757,
                 {},
                 54321,
                 ::geteuid(),
                 ::getegid(),
                 "/home/alice/run/plugins",
                 "may be changed by group or others (mode 0757, owner alice (uid {uid}), group "
                 "alice (gid {gid})): "
                 "everyone may write to it; fix: chmod o-w /home/alice/run/plugins"},
        RuleCase{{"WritableByEveryoneAndItsPrivateGroup"},
                 0777,
                 {},
                 54321,
                 ::geteuid(),
                 ::getegid(),
                 "/home/alice/run/plugins",
                 "may be changed by group or others (mode 0777, owner alice (uid {uid}), group "
                 "alice (gid {gid})): "
                 "everyone may write to it; fix: chmod o-w /home/alice/run/plugins"},
        RuleCase{{"WritableByEveryoneAndASharedGroup"},
                 0777,
                 {"bob"},
                 54321,
                 ::geteuid(),
                 ::getegid(),
                 "/home/alice/run/plugins",
                 "may be changed by group or others (mode 0777, owner alice (uid {uid}), group "
                 "alice (gid {gid})): "
                 "its group may write to it and the group alice has other members: bob; everyone "
                 "may write to it; "
                 "fix: chmod go-w /home/alice/run/plugins"},
        RuleCase{{"StickyAndWritableByEveryone"},
                 01777,
                 {},
                 54321,
                 ::geteuid(),
                 ::getegid(),
                 "/tmp",
                 "may be changed by group or others (mode 1777, owner alice (uid {uid}), group "
                 "alice (gid {gid})): "
                 "everyone may add files to it; fix: start from a folder of your own below it and "
                 "give the path "
                 "from there (a path is checked from the folder it is started in)"},
        RuleCase{{"OwnedByAnotherUser"},
                 0755,
                 {},
                 54321,
                 FakeAccounts::kBob,
                 54321,
                 "/home/alice/run/plugins",
                 "is owned by user bob (uid 54321), neither this user nor root (mode 0755); "
                 "fix, as root: chown alice /home/alice/run/plugins"},
        RuleCase{{"FixForAPathAShellWouldSplit"},
                 0775,
                 {"bob"},
                 54321,
                 ::geteuid(),
                 ::getegid(),
                 "/home/alice/my run/bob's",
                 "may be changed by group or others (mode 0775, owner alice (uid {uid}), group "
                 "alice (gid {gid})): "
                 "its group may write to it and the group alice has other members: bob; "
                 "fix: chmod g-w '/home/alice/my run/bob'\\''s'"}),
    testing_support::CaseLabel());

// Whose private group is judged: the path's owner's, also when that is root and not this user.
TEST(WriteAccessOwnerTest, RootsOwnPrivateGroupIsRootAlone) {
    // Two accounts, root at uid 0 and alice at this process's uid, and one group entry, gid 0
    // named root with no listed members, so root's own group bears its owner's name and nobody
    // else shares it.
    const FakeAccounts accounts({{0, {"root", 0}}, {::geteuid(), {"alice", ::getegid()}}},
                                {{0, {"root", {}}}});
    struct stat status {};
    // A regular file its group may write, owned by root: trusted while the group is gid 0, root's
    // private group, even though this process is not root.
    status.st_mode = S_IFREG | 0664;
    status.st_uid = 0;
    status.st_gid = 0;
    EXPECT_EQ(platform::posix::UntrustedOwnerOrMode(status, "file", "Module.so", "/opt/Module.so"),
              "");
    // Any gid but 0 will do: this process's group, or 1 when the process runs as root. Root's
    // group-writable file then has a group that is not root's alone, and is refused.
    status.st_gid = ::getegid() == 0 ? 1 : ::getegid();  // a group root does not own alone
    // Only a non-empty reason is asserted; the table above pins the wording.
    EXPECT_NE(platform::posix::UntrustedOwnerOrMode(status, "file", "Module.so", "/opt/Module.so"),
              "");
}

}  // namespace
