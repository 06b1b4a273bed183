/*
 * Checks the resume rules, the Content-Range parser, the rate estimator, the sidecar text and the
 * image cache. All but the last test work on plain values; the cache test writes real files in a
 * temporary folder. Its steps build on each other, as one address goes from partial file to
 * finished file to discarded, so their order matters.
 */
#include "Platform/Core/FileIO.h"
#include "Platform/Testing/TemporaryFolder.h"
#include "QuillmoorKit/Downloads/ImageCache.h"

#include <gtest/gtest.h>

using namespace qm;
namespace fs = std::filesystem;

TEST(ResumePlan, OffsetsAndValidators)
{
    PartialDownloadInfo info { "https://example.com/a.iso", "\"abc\"", "Tue, 01 Dec 2026 10:00:00 GMT", 5000 };
    EXPECT_EQ(ResumePlan::make(0, info), ResumePlan {});
    EXPECT_EQ(ResumePlan::make(1000, std::nullopt), ResumePlan {});
    auto plan = ResumePlan::make(1000, info);
    EXPECT_EQ(plan.offset, 1000);
    EXPECT_EQ(
        plan.headers, (std::map<std::string, std::string> { { "Range", "bytes=1000-" }, { "If-Range", "\"abc\"" } }));
    // The weak tag is passed over for the date; once the date is gone too, no If-Range is sent.
    info.etag = "W/\"weak\"";
    EXPECT_EQ(ResumePlan::make(1000, info).headers.at("If-Range"), info.lastModified);
    info.lastModified.reset();
    EXPECT_FALSE(ResumePlan::make(1000, info).headers.contains("If-Range"));
    EXPECT_EQ(ResumePlan::make(5000, info).offset, 4999);
    EXPECT_EQ(ResumePlan::make(6000, info).headers.at("Range"), "bytes=4999-");
    // With no expected length there is nothing to clamp to, so the partial size is the offset as
    // it stands.
    info.expectedLength.reset();
    EXPECT_EQ(ResumePlan::make(123456789, info).offset, 123456789);
}

TEST(ResumeDecision, AnswersTable)
{
    using D = ResumeDecision;
    EXPECT_EQ(D::decide(200, 1000, std::nullopt, 7000), D::restart(7000));
    EXPECT_EQ(D::decide(200, 1000, std::nullopt, std::nullopt), D::restart(std::nullopt));
    // 4000 is the length of the part sent, 1000 to 4999; the total must be the 5000 from the
    // range. With "*" in the next line it stays unknown instead of falling back to 4000.
    EXPECT_EQ(D::decide(206, 1000, "bytes 1000-4999/5000", 4000), D::append(1000, 5000));
    EXPECT_EQ(D::decide(206, 1000, "bytes 1000-4999/*", 4000), D::append(1000, std::nullopt));
    // The range is well formed but starts at 0 rather than 1000, so it can't be appended.
    EXPECT_EQ(D::decide(206, 1000, "bytes 0-4999/5000", 5000), D::restart(std::nullopt));
    EXPECT_EQ(D::decide(206, 1000, std::nullopt, 5000), D::restart(std::nullopt));
    EXPECT_EQ(D::decide(206, 0, "bytes 0-9/10", 10), D::append(0, 10));
    EXPECT_EQ(D::decide(416, 1000, std::nullopt, 0), D::restart(std::nullopt));
    // 204 is a success status, yet it fails here like the errors, as it brings no file content.
    for (int status : { 404, 500, 204 })
        EXPECT_EQ(D::decide(status, 0, std::nullopt, std::nullopt), D::fail(status));
}

TEST(ContentRange, Parsing)
{
    EXPECT_EQ(ContentRange::parse("bytes 0-99/100"), (ContentRange { 0, 99, 100 }));
    // The unit's case and blanks around the header don't matter.
    EXPECT_EQ(ContentRange::parse("  Bytes 0-99/100 \t"), (ContentRange { 0, 99, 100 }));
    EXPECT_EQ(ContentRange::parse("bytes 5-5/10"), (ContentRange { 5, 5, 10 }));
    EXPECT_EQ(ContentRange::parse("bytes 0-99/abc"), (ContentRange { 0, 99, std::nullopt }));
    // Among these are reversed bounds, "=" in place of the space, a missing total and an empty
    // start. The failing text is printed, since the loop shares one check.
    for (auto bad : { "bytes 10-5/100", "bytes=0-99/100", "bytes 0-99", "bytes -99/100", "bytes a-99/100",
             "items 0-99/100", "", "bytes " })
        EXPECT_FALSE(ContentRange::parse(std::string(bad))) << bad;
    EXPECT_FALSE(ContentRange::parse(std::nullopt));
}

TEST(TransferRateEstimator, SmoothsAndWaitsForTheInterval)
{
    TransferRateEstimator estimator(0.2, 0.5);
    estimator.update(0, 10.0);
    EXPECT_FALSE(estimator.bytesPerSecond);
    // Only 0.3 s have passed, so this update is dropped and the next one measures 2000 bytes over
    // the full second from 10.0. Had it been stored, the rate would be 1000 bytes over 0.7 s.
    estimator.update(1000, 10.3);
    EXPECT_FALSE(estimator.bytesPerSecond);
    estimator.update(2000, 11.0);
    EXPECT_DOUBLE_EQ(*estimator.bytesPerSecond, 2000);
    estimator.update(4000, 12.0);
    EXPECT_DOUBLE_EQ(*estimator.bytesPerSecond, 2000);
    // The count falls by 1000, which is a sample of 0: 2000 + (0 - 2000) * 0.2 = 1600.
    estimator.update(3000, 13.0);
    EXPECT_DOUBLE_EQ(*estimator.bytesPerSecond, 1600);
    estimator.bytesPerSecond = 2000;
    EXPECT_DOUBLE_EQ(*estimator.secondsLeft(10000), 5);
    EXPECT_DOUBLE_EQ(*estimator.secondsLeft(-5), 0);
    // The limit itself gives no estimate; the rate has to be above 1.
    estimator.bytesPerSecond = 1;
    EXPECT_FALSE(estimator.secondsLeft(10));
}

TEST(PartialDownloadInfo, SidecarForm)
{
    PartialDownloadInfo info { "https://example.com/dir/a.iso", "\"e\"", std::nullopt, 42 };
    auto text = info.encoded();
    EXPECT_NE(text.find("https:\\/\\/example.com\\/dir\\/a.iso"), std::string::npos);
    EXPECT_EQ(text.find('\n'), std::string::npos);
    EXPECT_EQ(text.find("lastModified"), std::string::npos);
    EXPECT_EQ(PartialDownloadInfo::decode(text), info);
    EXPECT_FALSE(PartialDownloadInfo::decode("{}"));
    EXPECT_FALSE(PartialDownloadInfo::decode("not json"));
    // A null etag reads as absent and an unknown key is ignored.
    EXPECT_EQ(PartialDownloadInfo::decode(R"({"url":"u","etag":null,"extra":1})"),
        (PartialDownloadInfo { "u", std::nullopt, std::nullopt, std::nullopt }));
}

TEST(ImageCache, NamesFilesAndImages)
{
    // An address without a last path component gets a fixed name. Below, the query is dropped and
    // %20 decoded, a malformed escape stays as written, and a colon becomes a dash.
    EXPECT_EQ(ImageCache::fileName("https://example.com"), "image");
    EXPECT_EQ(ImageCache::fileName("https://example.com/"), "image");
    EXPECT_EQ(ImageCache::fileName("https://example.com/x/disk%20image.iso?token=1"), "disk image.iso");
    EXPECT_EQ(ImageCache::fileName("https://example.com/a%zz.iso"), "a%zz.iso");
    EXPECT_EQ(ImageCache::fileName("https://example.com/a:b.iso"), "a-b.iso");

    TemporaryFolder folder;
    ImageCache cache { folder.path() / "Images" };
    // The folder doesn't exist yet, and listing it has to give an empty result rather than throw.
    EXPECT_TRUE(cache.images().empty());
    cache.createDirectory();
    std::string url = "https://example.com/d.iso";
    FileIO::writeAtomically(cache.partialURL(url), "part");
    // A partial file must not pass for a cached one; its size is the four bytes of "part".
    EXPECT_FALSE(cache.cachedFile(url));
    EXPECT_EQ(cache.partialSize(url), 4);
    EXPECT_EQ(cache.partialSize("https://example.com/none.iso"), 0);
    // A sidecar without a "url" doesn't decode, so it reads as no information at all.
    FileIO::writeAtomically(cache.sidecarURL(url), "{}");
    EXPECT_FALSE(cache.partialInfo(url));
    cache.savePartialInfo({ url, "\"e\"", std::nullopt, 4 });
    EXPECT_EQ(cache.partialInfo(url)->etag, "\"e\"");

    auto now = fs::file_time_type::clock::now();
    for (auto name : { "a.iso", "B.IPSW", "c.img", "Index.json", ".hidden.iso" })
        FileIO::writeAtomically(cache.root / name, name);
    // A folder named like an image must not be listed. Only a.iso and B.IPSW are, so the
    // extension's case doesn't matter, and the hidden file, c.img and the partial stay out.
    fs::create_directory(cache.root / "e.iso");
    // Made a day older, a.iso comes second although its name sorts first: the list runs from
    // newest to oldest.
    fs::last_write_time(cache.root / "a.iso", now - std::chrono::hours(24));
    auto images = cache.images();
    ASSERT_EQ(images.size(), 2u);
    EXPECT_EQ(images[0].url.filename(), "B.IPSW");
    EXPECT_EQ(images[1].url.filename(), "a.iso");

    EXPECT_EQ(cache.finishPartial(url), cache.fileURL(url));
    EXPECT_FALSE(fs::exists(cache.sidecarURL(url)));
    EXPECT_THROW(cache.finishPartial(url), FileError); // nothing unfinished to move
    FileIO::writeAtomically(cache.sidecarURL(url), "{}");
    // The checks below expect the finished file to be gone as well as the sidecar.
    cache.discardPartial(url);
    EXPECT_FALSE(fs::exists(cache.fileURL(url)));
    EXPECT_FALSE(fs::exists(cache.sidecarURL(url)));
    // Discarding again with nothing left must not throw.
    cache.discardPartial(url);
}
