// The installation inside this process: recognition failures, archives, the
// written installer and failed launches (which return and keep the process).

#include <atomic>
#include <cstdint>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "plugins/updater/install_files.hpp"
#include "plugins/updater/install_launch.hpp"
#include "tests/install/install_support.hpp"
#include "tests/install/zip_builder.hpp"

namespace {

using namespace install_test;
using Bytes = std::vector<std::uint8_t>;

Bytes bytes_of(const std::string& text) { return {text.begin(), text.end()}; }

// Builds an update for version 1.2.3 from 1.0.0 with a fixed app name; that name and version make
// up the "<app>-<version>-updater-" prefix that update_folders and outside_update_folders look
// for, so callers passing another version would not be counted there.
updater::Update make_update(const std::string& version = "1.2.3") {
    updater::Update update(*support::parse_url("https://updates.example/app.exe"));
    update.version = version;
    update.current_version = "1.0.0";
    update.settings.app_name = "Ovalin Updater";
    update.settings.process_args = {"/opt/ovalin/ovalin-updater"};
    return update;
}

// Uses lstat, so a symbolic link reports its own mode rather than its target's, and masks with
// 07777 to keep the permission, setuid, setgid and sticky bits while dropping the file type; a
// regular file with st_mode 0100700 gives 0700.
mode_t mode_of(const fs::path& path) {
    struct stat info {};
    ::lstat(path.c_str(), &info);
    return info.st_mode & 07777;
}

// Each test gets its own temporary folder, so the update folders it makes can be counted.
class InstallTest : public ::testing::Test {
protected:
    TempFolder root{"install"};
    // The per-test temp folder lives under the fixture's own root, so anything the installer
    // writes there is removed with the root and can be counted without other tests interfering.
    fs::path tmp = root.path() / "tmp";
    // Held by pointer so TMPDIR is only switched in SetUp, after tmp exists; being declared last,
    // it is destroyed first, restoring TMPDIR before root's folder is removed.
    std::unique_ptr<ScopedEnv> tmpdir;

    void SetUp() override {
        fs::create_directory(tmp);
        tmpdir = std::make_unique<ScopedEnv>("TMPDIR", tmp.string());
    }

    std::vector<fs::path> update_folders() const { return entries_with_prefix(tmp, "Ovalin Updater-1.2.3-updater-"); }

    // Everything below the test's root, except the update folders' own contents.
    std::vector<std::string> outside_update_folders() const {
        std::vector<std::string> found;
        // Walks the whole root; on reaching an update folder it skips descending into it but still
        // continues with its siblings, and tmp itself is left out, so an empty result means
        // nothing was written beside the update folders.
        for (auto it = fs::recursive_directory_iterator(root.path()); it != fs::recursive_directory_iterator(); ++it) {
            const auto name = it->path().filename().string();
            if (name.starts_with("Ovalin Updater-1.2.3-updater-")) {
                it.disable_recursion_pending();
                continue;
            }
            if (it->path() != tmp) found.push_back(fs::relative(it->path(), root.path()).string());
        }
        return found;
    }
};

// None of these downloads, including the empty one, is recognized, and tmp stays empty, which
// requires recognition to fail before any update folder is made.
TEST_F(InstallTest, UnknownFormatsWriteNothing) {
    const std::vector<Bytes> downloads = {
        {}, {0x4D}, {0x50, 0x4B, 0x03, 0x06}, {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A}, bytes_of("#!/bin/sh\n")};
    for (const auto& bytes : downloads) {
        auto result = updater::install_on_windows(make_update(), bytes);
        EXPECT_TRUE(result.is<updater::err::UnknownInstallerFormat>());
        EXPECT_EQ(result.message(), "invalid updater binary format");
    }
    EXPECT_TRUE(fs::is_empty(tmp));
}

// Two calls must give two distinct folders directly under TMPDIR, each ending in six random
// alphanumeric characters and readable only by the owner.
TEST_F(InstallTest, UpdateFolderIsNewPrivateAndNamedAfterAppAndVersion) {
    auto first = updater::make_update_temp_dir(make_update());
    auto second = updater::make_update_temp_dir(make_update());
    ASSERT_TRUE(first && second);
    EXPECT_NE(*first, *second);
    EXPECT_EQ(first->parent_path(), tmp);
    const std::regex name("Ovalin Updater-1\\.2\\.3-updater-[A-Za-z0-9]{6}");
    EXPECT_TRUE(std::regex_match(first->filename().string(), name)) << *first;
    EXPECT_EQ(mode_of(*first), 0700u);
}

TEST_F(InstallTest, UpdateFolderFailureIsAnIoError) {
    // TMPDIR names a folder that does not exist; "MZ" is accepted as an installer, so the failure
    // comes from making the update folder and carries the OS error text with its number.
    ScopedEnv missing("TMPDIR", (root.path() / "gone").string());
    auto result = updater::install_on_windows(make_update(), bytes_of("MZ"));
    EXPECT_TRUE(result.is<updater::err::Io>());
    EXPECT_EQ(result.message(), "No such file or directory (os error 2)");
}

TEST_F(InstallTest, WrittenInstallerHasTheExactNameAndItsGuardRemovesIt) {
    const Bytes content = bytes_of("MZ installer body");
    fs::path written_path;
    {
        // The returned guard owns the file: leaving this block must delete the installer but keep
        // the folder it was written into.
        auto written = updater::write_installer_file(make_update(), content, ".exe");
        ASSERT_TRUE(written);
        written_path = written->path;
        EXPECT_EQ(written_path.filename(), "Ovalin Updater-1.2.3-installer.exe");
        EXPECT_EQ(read_file(written_path), "MZ installer body");
        EXPECT_EQ(mode_of(written_path), 0700u);
    }
    EXPECT_FALSE(fs::exists(written_path));
    EXPECT_TRUE(fs::exists(written_path.parent_path()));

    auto msi = updater::write_installer_file(make_update(), content, ".msi");
    ASSERT_TRUE(msi);
    EXPECT_EQ(msi->path.filename(), "Ovalin Updater-1.2.3-installer.msi");
    // An .msi package is written without the execute bit, unlike the .exe above, and lands in a
    // new folder of its own.
    EXPECT_EQ(mode_of(msi->path), 0600u);
    EXPECT_NE(msi->path.parent_path(), written_path.parent_path());
}

TEST_F(InstallTest, FailedNsisLaunchRunsTheHookDeletesTheFileAndKeepsTheFolder) {
    auto update = make_update();
    // The counter is shared with the hook's lambda so the test can read how often the hook ran;
    // after attempt n it must be exactly n, meaning the hook runs once per failed launch and a
    // failure does not end the process.
    auto calls = std::make_shared<std::atomic<int>>(0);
    update.settings.on_before_exit = std::make_shared<const updater::BeforeExitHookFn>([calls] { ++*calls; });

    // Two bytes MZ are taken for an installer; this system cannot run them.
    for (int attempt = 1; attempt <= 2; ++attempt) {
        auto result = updater::install_on_windows(update, bytes_of("MZ"));
        EXPECT_TRUE(result.is<updater::err::Io>());
        EXPECT_EQ(result.message(), "An attempt was made to load a program with an incorrect format. (os error 11)");
        EXPECT_EQ(calls->load(), attempt);
    }
    const auto folders = update_folders();
    ASSERT_EQ(folders.size(), 2u);
    // Each attempt leaves its own folder, emptied of the written installer.
    for (const auto& folder : folders) EXPECT_TRUE(fs::is_empty(folder)) << folder;
}

TEST_F(InstallTest, MissingMsiexecIsFileOrPathNotFound) {
    const Bytes msi{0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1, 0x00};
    // PATH points at the test root only, so no msiexec can be found through it; the lookup has to
    // go through SYSTEMROOT.
    ScopedEnv path("PATH", root.path().string());
    {
        // With SYSTEMROOT unset the launch fails with code 2 (file not found); below, a SYSTEMROOT
        // inside a missing folder gives code 3 (path not found).
        ScopedEnv system_root("SYSTEMROOT", std::nullopt);
        auto result = updater::install_on_windows(make_update(), msi);
        EXPECT_EQ(result.message(), "The system cannot find the file specified. (os error 2)");
    }
    {
        ScopedEnv system_root("SYSTEMROOT", (root.path() / "no-folder" / "Windows").string());
        auto result = updater::install_on_windows(make_update(), msi);
        EXPECT_EQ(result.message(), "The system cannot find the path specified. (os error 3)");
    }
    // The written packages are gone, their folders stay.
    const auto folders = update_folders();
    ASSERT_EQ(folders.size(), 2u);
    for (const auto& folder : folders) EXPECT_TRUE(fs::is_empty(folder)) << folder;
}

// Each case lists the entries to pack and the sorted paths expected after extraction; parent
// folders of nested entries, such as "nested" and "nested/deeper", appear even when the archive
// holds no entry for them.
TEST_F(InstallTest, ArchivesWithoutTopLevelInstallerKeepTheirFiles) {
    struct Case {
        std::vector<ZipEntry> entries;
        std::vector<std::string> extracted;
    };
    // These cases expect no match for an uppercase "SETUP.EXE", an installer in a subfolder, a
    // file named only ".exe" or a mixed-case "Setup.Msi", so all four report InstallerNotInArchive
    // while keeping what they extracted.
    const std::vector<Case> cases = {
        {{{"SETUP.EXE", "MZ"}}, {"SETUP.EXE"}},
        {{{"sub/", ""}, {"sub/setup.exe", "MZ"}}, {"sub", "sub/setup.exe"}},
        {{{"nested/deeper/app.msi", "x"}, {"readme.txt", "hi"}},
         {"nested", "nested/deeper", "nested/deeper/app.msi", "readme.txt"}},
        {{{".exe", "MZ"}, {"Setup.Msi", "x"}}, {".exe", "Setup.Msi"}},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto zip = make_zip(root.path() / "a.zip", cases[i].entries);
        auto result = updater::install_on_windows(make_update(), zip);
        EXPECT_TRUE(result.is<updater::err::InstallerNotInArchive>());
        EXPECT_EQ(result.message(), "binary for the current target not found in the archive");
    }
    const auto folders = update_folders();
    // Every install call makes its own folder, so four cases give four folders.
    ASSERT_EQ(folders.size(), cases.size());
    // Folder names are random, so match each case's files against some folder.
    for (const auto& c : cases) {
        bool matched = false;
        for (const auto& folder : folders) {
            std::vector<std::string> found;
            for (const auto& entry : fs::recursive_directory_iterator(folder))
                found.push_back(fs::relative(entry.path(), folder).string());
            std::sort(found.begin(), found.end());
            matched = matched || found == c.extracted;
        }
        EXPECT_TRUE(matched) << c.extracted.front();
    }
    EXPECT_EQ(outside_update_folders(), std::vector<std::string>{});
}

// The first case puts a harmless setup.exe before the escaping entry; because even it must not be
// written, all entries have to be checked before extraction starts.
TEST_F(InstallTest, ArchiveEntriesThatLeaveTheFolderAreRefused) {
    struct Case {
        std::vector<ZipEntry> entries;
        std::string text;
    };
    const std::vector<Case> cases = {
        {{{"setup.exe", "MZ"}, {"../x", "escaped"}}, "invalid Zip archive: Invalid file path"},
        {{{"a/../../x", "escaped"}}, "invalid Zip archive: Invalid file path"},
        {{{"/tmp-abs-x", "escaped"}}, "invalid Zip archive: Invalid file path"},
        {{{"link", "..", S_IFLNK | 0777}, {"setup.exe", "MZ"}},
         "unsupported Zip archive: symbolic links are not extracted"},
    };
    for (const auto& c : cases) {
        const auto zip = make_zip(root.path() / "a.zip", c.entries);
        auto result = updater::install_on_windows(make_update(), zip);
        EXPECT_TRUE(result.is<updater::err::Archive>());
        EXPECT_EQ(result.message(), c.text);
    }
    // Checked before anything is written: not even the harmless entries land.
    for (const auto& folder : update_folders()) EXPECT_TRUE(fs::is_empty(folder)) << folder;
    EXPECT_EQ(outside_update_folders(), std::vector<std::string>{});
    // The absolute entry must not have been created at the filesystem root.
    EXPECT_FALSE(fs::exists("/tmp-abs-x"));
}

TEST_F(InstallTest, ArchiveMayClimbWithinItself) {
    // "a/../setup.txt" stays inside the folder and is extracted like "setup.txt".
    const auto zip = make_zip(root.path() / "a.zip", {{"a/../setup.txt", "x"}});
    auto result = updater::install_on_windows(make_update(), zip);
    EXPECT_TRUE(result.is<updater::err::InstallerNotInArchive>());
    const auto folders = update_folders();
    // The file is extracted, but as a .txt it is not taken for an installer, which is why the
    // result is InstallerNotInArchive.
    ASSERT_EQ(folders.size(), 1u);
    EXPECT_EQ(read_file(folders[0] / "setup.txt"), "x");
}

TEST_F(InstallTest, BrokenArchiveIsAnArchiveError) {
    // Only four header bytes: enough to be taken for an archive, too few to read one, and the
    // single folder left behind shows the folder is made before the archive is parsed.
    auto result = updater::install_on_windows(make_update(), Bytes{0x50, 0x4B, 0x03, 0x04});
    EXPECT_TRUE(result.is<updater::err::Archive>());
    EXPECT_TRUE(result.message().starts_with("invalid Zip archive: ")) << result.message();
    EXPECT_EQ(update_folders().size(), 1u);
}

TEST_F(InstallTest, ExtractedFilesKeepOnlyTheOwnersRights) {
    // Modes 04755, 0666 and 0777 are expected to become 0700, 0600 and 0700: setuid and all group
    // and other bits go, while the owner's execute bit stays only where it was set.
    const auto zip = make_zip(
        root.path() / "a.zip",
        {{"tool.sh", "#!/bin/sh\n", S_IFREG | 04755}, {"data.txt", "x", S_IFREG | 0666}, {"dir/", "", S_IFDIR | 0777}});
    (void)updater::install_on_windows(make_update(), zip);
    const auto folders = update_folders();
    ASSERT_EQ(folders.size(), 1u);
    EXPECT_EQ(mode_of(folders[0] / "tool.sh"), 0700u);
    EXPECT_EQ(mode_of(folders[0] / "data.txt"), 0600u);
    EXPECT_EQ(mode_of(folders[0] / "dir"), 0700u);
}

TEST_F(InstallTest, InstallerLaunchFollowsTheSettings) {
    auto update = make_update();
    update.settings.process_args = {"/opt/app", "--minimized", "two words"};
    update.settings.installer_args = {"/D=x"};
    update.settings.config.windows = updater::WindowsConfig{{"/D=x"}, updater::WindowsUpdateInstallMode::quiet};

    const updater::WindowsInstallerKind nsis{updater::InstallerKindTag::Nsis, "/t/setup.exe", std::nullopt};
    auto launch = updater::installer_launch(update, nsis);
    EXPECT_EQ(launch.program, "/t/setup.exe");
    // The first process argument is dropped and the rest are appended unquoted after "/ARGS", so
    // "two words" becomes two words, followed by the installer arguments.
    EXPECT_EQ(launch.parameters, "/S /UPDATE /R /ARGS --minimized two words /D=x");

    update.settings.restart_after_install = false;
    update.settings.config.windows.reset();  // no section: passive
    // The package path is given already quoted and must appear verbatim after "/i"; msiexec is
    // located as SYSTEMROOT followed by System32\msiexec.exe.
    const updater::WindowsInstallerKind msi{updater::InstallerKindTag::Msi, "\"/t/a b.msi\"", std::nullopt};
    ScopedEnv system_root("SYSTEMROOT", "C:\\Windows");
    launch = updater::installer_launch(update, msi);
    EXPECT_EQ(launch.program, "C:\\Windows\\System32\\msiexec.exe");
    EXPECT_EQ(launch.parameters, "/i \"/t/a b.msi\" /passive /promptrestart /D=x");
}

}  // namespace
