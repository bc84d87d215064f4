// The clean-up of the old resource set before new resources are unpacked: exactly what the old
// /ext/Manifest lists goes, inner folders first, and entries that would reach /ext itself or
// leave it are refused.
#include <gtest/gtest.h>

#include <system/updater/worker/update_task.h>

#include "update_board.h"
#include "update_package.h"

namespace worker_test {
namespace {

using pkg_test::quote;

class UpdateCleanup : public PackageTest {
  protected:
    // A card with a resources-only package and, in place of the manifest an earlier update would
    // have left, `manifest` and the tree it describes.
    fs::path card_with_old(const std::string& manifest, const Tree& old) {
        // The package goes on first and the old tree is laid beside it in /ext. No earlier update
        // is run, so a test can give the manifest text no package tool would write.
        fs::path card = new_card();
        PackageInputs inputs;
        inputs.resources = resource_tree("new_res", {{"new.txt", {'n'}}});
        install(card, build("pkg", inputs));
        fs::path host = resource_tree("old", old);
        pkg_test::write_text(host / "Manifest", manifest);
        // Only the top level is walked, as put takes a folder together with its contents. The
        // manifest written just above is one of these entries and lands at /ext/Manifest.
        for (const auto& entry : fs::directory_iterator(host)) {
            pkg_test::Result put =
                card_tool("put " + quote(card) + " " + quote(entry.path()) + " /ext");
            EXPECT_EQ(put.status, 0) << put.out;
        }
        return card;
    }
};

// Thirty-two hex digits in both letter cases. The tests give this one value for files with
// different contents, so removal cannot depend on a matching hash.
const std::string kHash = "0123456789abcdef0123456789ABCDEF";

TEST_F(UpdateCleanup, RemovesWhatTheOldManifestListsInnerFoldersFirst) {
    // The manifest lists the folder a before a/b inside it, indents one file line and ends it with
    // a carriage return, and names gone.txt, which is not on the card. a/mine.txt and top.txt are
    // on the card but not listed.
    fs::path card = card_with_old(
        "V:1\nT:1700000000\nD:a\nD:a/b\n"
        "F:" +
            kHash + ":1:a/one.txt\n  F:" + kHash +
            ":1:a/b/two.txt\r\n"
            "F:" +
            kHash + ":1:a/b/gone.txt\n",
        {{"a/one.txt", {'1'}}, {"a/b/two.txt", {'2'}}, {"a/mine.txt", {'m'}}, {"top.txt", {'t'}}});
    UpdateOutcome outcome = run_update(card.string());
    EXPECT_TRUE(outcome.reset_requested) << outcome.log;

    std::vector<int> file_progress;
    for (const Report& r : outcome.reports) {
        if (r.stage == UpdateTaskStageResourcesFileCleanup)
            file_progress.push_back(r.stage_percent);
    }
    // Three listed files give four reports: two at 0, then steps of 25. The stage is left without
    // a report of 100.
    EXPECT_EQ(file_progress, (std::vector<int>{0, 0, 25, 50}));
    std::string log = outcome.messages("UpdateTask");
    EXPECT_NE(log.find("/ext/a/b/gone.txt remove failed, cause "), std::string::npos) << log;
    // a/b is empty once its file is gone; a still holds the user's file and stays.
    EXPECT_EQ(log.find("/ext/a/b remove failed"), std::string::npos) << log;
    EXPECT_NE(log.find("/ext/a remove failed"), std::string::npos) << log;
    Tree tree = card_tree(card);
    // count on a map gives 0 or 1, so a sum of 0 means that all three are gone, and the sum of 3
    // below means that all three are there.
    EXPECT_EQ(tree.count("a/one.txt") + tree.count("a/b/two.txt") + tree.count("a/b/"), 0u);
    EXPECT_EQ(tree.count("a/mine.txt") + tree.count("top.txt") + tree.count("new.txt"), 3u);
    EXPECT_EQ(fsck_ext(card), "");
}

TEST_F(UpdateCleanup, RefusesEntriesNamingExtItselfOrOutsideIt) {
    fs::path card = card_with_old(
        "V:1\nD:\nD:/\nD:./.\nD:x/../..\nF:" + kHash +
            ":1:../update/pkg/update.json\n"
            "F:" +
            kHash + ":1:x/../top.txt\nD:x\n",
        {{"x/", {}}, {"top.txt", {'t'}}});
    UpdateOutcome outcome = run_update(card.string());
    EXPECT_TRUE(outcome.reset_requested) << outcome.log;
    std::string log = outcome.messages("UpdateTask");
    for (const char* name : {"''", "'/'", "'./.'", "'x/../..'", "'x/../top.txt'"})
        EXPECT_NE(log.find(std::string("Refusing manifest entry ") + name), std::string::npos)
            << name << "\n"
            << log;
    Tree tree = card_tree(card);
    EXPECT_EQ(tree.count("top.txt"), 1u);
    EXPECT_EQ(tree.count("x/"), 0u) << "a plain entry is still removed";
    EXPECT_EQ(tree.count("new.txt"), 1u) << "/ext is still there and holds the new resources";
    // The package being applied lies under /ext/update, so its manifest must outlive the clean-up.
    EXPECT_EQ(tree.count("update/pkg/update.json"), 1u);
}

// The clean-up never takes away what the update runs on: the pointer file, the package's
// manifest and the files it names, and the folders holding them, however the old manifest spells
// them (letter case, "\\", trailing dots and spaces name the same entries on the card). Each is
// refused; the rest of the manifest is still applied and the update succeeds.
TEST_F(UpdateCleanup, NeverRemovesThePointerFileOrThePackage) {
    const std::vector<std::string> refused = {
        "F:.sys_update.txt",
        "F:./.SYS_UPDATE.TXT.",
        "F:update/pkg/update.json",
        "F:Update/Pkg/Update.Json. .",
        "F:update\\pkg\\updater.bin",
        "F:update/pkg/updater.bin.",
        "F:UPDATE/PKG/RESOURCES.TAR",
        "F:update//pkg/./resources.tar",
        "D:update",
        "D:update/PKG.",
    };
    std::string manifest = "V:1\nD:old\nF:" + kHash + ":1:old/old.txt\n";
    for (const std::string& line : refused)
        manifest +=
            line.substr(0, 2) + (line[0] == 'F' ? kHash + ":1:" : "") + line.substr(2) + "\n";
    fs::path card = card_with_old(manifest, {{"old/old.txt", {'o'}}});
    UpdateOutcome outcome = run_update(card.string());
    EXPECT_TRUE(outcome.reset_requested) << outcome.log;
    std::string log = outcome.messages("UpdateTask");
    for (const std::string& line : refused) {
        EXPECT_NE(log.find("Refusing manifest entry '" + line.substr(2) + "'"), std::string::npos)
            << line << "\n"
            << log;
    }
    EXPECT_EQ(log.find("remove failed"), std::string::npos) << log;
    Tree tree = card_tree(card);
    EXPECT_EQ(tree.count("old/old.txt") + tree.count("old/"), 0u) << "the rest is still removed";
    for (const char* kept :
         {".sys_update.txt",
          "update/pkg/update.json",
          "update/pkg/updater.bin",
          "update/pkg/resources.tar",
          "new.txt"})
        EXPECT_EQ(tree.count(kept), 1u) << kept;
}

TEST_F(UpdateCleanup, WithoutAnOldManifestNothingIsRemoved) {
    fs::path card = new_card();
    pkg_test::write_text(dir() / "top.txt", "t");
    // The user's file is put on by hand and no update has run on this card, so there is no
    // /ext/Manifest when the update starts.
    ASSERT_EQ(card_tool("put " + quote(card) + " " + quote(dir() / "top.txt") + " /ext").status, 0);
    PackageInputs inputs;
    inputs.resources = resource_tree("new_res", {{"new.txt", {'n'}}});
    install(card, build("pkg", inputs));
    UpdateOutcome outcome = run_update(card.string());
    EXPECT_TRUE(outcome.reset_requested) << outcome.log;
    EXPECT_NE(outcome.messages("UpdateTask").find("No existing manifest"), std::string::npos);
    // The file clean-up stage must not be reported at all, not even at 0 percent.
    for (const Report& r : outcome.reports)
        EXPECT_NE(r.stage, UpdateTaskStageResourcesFileCleanup);
    EXPECT_EQ(card_tree(card).count("top.txt"), 1u);
}

} // namespace
} // namespace worker_test
