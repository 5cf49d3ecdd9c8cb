// A Fix on a solid-state drive: the engine's tool trims the free space of a
// non-rotational loop image instead of moving files; a device that takes no
// discards gets "TRIM not supported" and nothing else; --trim and
// --force-defrag override the media.

#include "defragengine/LoopImage.h"
#include "defragengine/ToolProcess.h"
#include "defragengine/Trim.h"

#include <regex>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace {

const std::string kTool = VANTOREL_ENGINE_CLI;

#define REQUIRE_IMAGE(img)                                                                                   \
    if (!(img).Skip().empty())                                                                               \
    GTEST_SKIP() << (img).Skip()

const std::vector<std::string> kFragmented = {"frag-a", "frag-b", "docs/frag c", "odd-\xff-name"};

// Fragmented files to keep, and a big file written and deleted again, so
// that the backing file holds blocks the file system no longer uses.
void Populate(const LoopImage& img)
{
    mkdir(img.Path("docs").c_str(), 0755);
    img.WriteInterleaved(kFragmented, 24);
    img.WriteFile("gone.bin", 48 << 20);
    Shell("sync");
    unlink(img.Path("gone.bin").c_str());
    Shell("sync");
}

// Every kept file's extents, by name.
std::map<std::string, std::vector<std::string>> Layout(const LoopImage& img)
{
    std::map<std::string, std::vector<std::string>> out;
    for (const std::string& f : kFragmented)
        for (const LoopImage::Extent& e : img.Extents(f))
            out[f].push_back(std::to_string(e.logical) + "@" + std::to_string(e.physical) + "+" +
                             std::to_string(e.length));
    return out;
}

int64_t SummaryValue(const std::string& out, const std::string& key)
{
    std::smatch m;
    if (!std::regex_search(out, m, std::regex(key + "=(\\d+)")))
        return -1;
    return std::stoll(m[1]);
}

LoopImage::Options SolidState()
{
    LoopImage::Options o;
    o.rotational = false;
    return o;
}

} // namespace

TEST(Trim, TheActionFollowsTheModeAndTheMedia)
{
    using vtengine::FixAction;
    platform::DriveMedia hdd, ssd, ssdNoDiscard, thinDisk;
    ssd.solidState = ssdNoDiscard.solidState = true;
    ssd.discardMaxBytes = thinDisk.discardMaxBytes = 1 << 30;
    struct Case {
        int32_t mode;
        platform::DriveMedia media;
        FixAction action;
    };
    const Case cases[] = {
        {kModeAnalyze, ssd, FixAction::Analyze},
        {kModeDefragment, hdd, FixAction::Defragment},
        {kModeDefragment, thinDisk, FixAction::Defragment},
        {kModeDefragment, ssd, FixAction::Trim},
        {kModeDefragment, ssdNoDiscard, FixAction::TrimNotSupported},
        {kModeTrim, ssd, FixAction::Trim},
        {kModeTrim, thinDisk, FixAction::Trim},
        {kModeTrim, hdd, FixAction::TrimNotSupported},
        {kModeForceDefragment, ssd, FixAction::Defragment},
        {kModeForceDefragment, ssdNoDiscard, FixAction::Defragment},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.mode) + (c.media.solidState ? " ssd" : " hdd") +
                     (c.media.Discards() ? " discards" : ""));
        EXPECT_EQ(vtengine::ChooseFixAction(c.mode, c.media), c.action);
    }
}

TEST(Trim, FixOnASolidStateDriveTrimsAndMovesNothing)
{
    LoopImage img("ext4", 128, SolidState());
    REQUIRE_IMAGE(img);
    Populate(img);
    const auto sums = img.Checksums();
    const auto layout = Layout(img);
    for (const std::string& f : kFragmented)
        ASSERT_GT(img.Extents(f).size(), 1u) << f << " is not fragmented";
    const int64_t allocated = img.AllocatedBytes();

    std::string out, err;
    ASSERT_EQ(RunTool(kTool, {"defrag", img.Mount()}, &out, &err), 0) << out << err;
    EXPECT_EQ(err.find("Moving"), std::string::npos) << err;
    EXPECT_NE(err.find("Trimmed "), std::string::npos) << err;
    const int64_t trimmed = SummaryValue(out, "trimmed");
    EXPECT_GE(trimmed, 48 << 20) << out;
    EXPECT_EQ(SummaryValue(out, "moved"), 0) << out;
    // The analysis still tells how fragmented the drive is.
    EXPECT_GE(SummaryValue(out, "fragmented"), int64_t(kFragmented.size())) << out;

    // The loop device punched the trimmed ranges out of the image file.
    EXPECT_LE(img.AllocatedBytes(), allocated - (40 << 20)) << "allocated before " << allocated;
    EXPECT_EQ(img.Checksums(), sums);
    EXPECT_EQ(Layout(img), layout) << "a file was moved";
    ASSERT_TRUE(img.Unmount());
    std::string fsck;
    EXPECT_TRUE(img.FsckClean(&fsck)) << fsck;
}

TEST(Trim, ADeviceWithoutDiscardsIsLeftAlone)
{
    // The image lies on a ramfs, which cannot punch holes: the kernel
    // offers no discards on its loop device.
    LoopImage::Options options = SolidState();
    options.backingWithoutHoles = true;
    LoopImage img("ext4", 128, options);
    REQUIRE_IMAGE(img);
    std::string flag;
    ASSERT_TRUE(ReadWholeFile("/sys/block/" + img.Device().substr(5) + "/queue/discard_max_bytes", flag));
    ASSERT_EQ(flag, "0\n") << "the loop device of " << img.Device() << " takes discards";
    Populate(img);
    const auto sums = img.Checksums();
    const auto layout = Layout(img);
    const int64_t allocated = img.AllocatedBytes();

    for (const std::vector<std::string>& args : {std::vector<std::string>{"defrag", img.Mount()},
                                                 std::vector<std::string>{"defrag", "--trim", img.Mount()}}) {
        SCOPED_TRACE(args[1]);
        std::string out, err;
        EXPECT_EQ(RunTool(kTool, args, &out, &err), 4) << out << err;
        EXPECT_NE(err.find("TRIM not supported"), std::string::npos) << err;
        EXPECT_EQ(err.find("Moving"), std::string::npos) << err;
        EXPECT_EQ(SummaryValue(out, "trimmed"), -1) << out;
    }
    EXPECT_EQ(img.AllocatedBytes(), allocated);
    EXPECT_EQ(img.Checksums(), sums);
    EXPECT_EQ(Layout(img), layout);
}

TEST(Trim, TheToolsOverridesOfTheMedia)
{
    // --force-defrag defragments a solid-state drive after all.
    {
        LoopImage img("ext4", 64, SolidState());
        REQUIRE_IMAGE(img);
        Populate(img);
        const auto sums = img.Checksums();
        std::string out, err;
        ASSERT_EQ(RunTool(kTool, {"defrag", "--force-defrag", img.Mount()}, &out, &err), 0) << out << err;
        EXPECT_EQ(SummaryValue(out, "moved"), int64_t(kFragmented.size())) << out << err;
        EXPECT_EQ(SummaryValue(out, "trimmed"), -1) << out;
        for (const std::string& f : kFragmented)
            EXPECT_EQ(img.Extents(f).size(), 1u) << f;
        EXPECT_EQ(img.Checksums(), sums);
    }
    // --trim trims a rotating disk whose device takes discards, without
    // analysing or moving anything.
    {
        LoopImage img("ext4", 128);
        REQUIRE_IMAGE(img);
        Populate(img);
        const auto layout = Layout(img);
        const int64_t allocated = img.AllocatedBytes();
        std::string out, err;
        ASSERT_EQ(RunTool(kTool, {"defrag", "--trim", img.Mount()}, &out, &err), 0) << out << err;
        EXPECT_GE(SummaryValue(out, "trimmed"), 48 << 20) << out;
        EXPECT_EQ(SummaryValue(out, "files"), 0) << "a trim alone analyses nothing: " << out;
        EXPECT_LE(img.AllocatedBytes(), allocated - (40 << 20));
        EXPECT_EQ(Layout(img), layout);
    }
    // They go with defrag, and not together.
    std::string out, err;
    EXPECT_EQ(RunTool(kTool, {"analyze", "--trim", "/"}, &out, &err), 2) << err;
    EXPECT_EQ(RunTool(kTool, {"defrag", "--trim", "--force-defrag", "/"}, &out, &err), 2) << err;
}
