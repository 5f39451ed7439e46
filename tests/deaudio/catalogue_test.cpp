// The codec catalogue over the real drivers, plus drivers added for the test
// that fail one query each or report odd sizes.
#include "AudioTestComponents.h"
#include "deaudio/AudioErrors.h"
#include "deaudio/CodecCatalogue.h"

#include "platform/acm/AcmDriver.h"
#include "platform/acm/AcmTestSupport.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

namespace lumora {
namespace {

using namespace acm;

// A driver that lists two formats of the same name and can fail one step.
class TestDriver : public Driver {
public:
    // Step names the single query this driver fails. FailNone lets every query succeed, and it is
    // used for the one added driver that the test expects to survive enumeration.
    enum Step { FailNone, FailDetails, FailOpen, FailSize, FailEnumerate, FailClose };
    // maxSize defaults to the 18-byte header size. The good driver passes 10 so the test can check
    // that the catalogue raises a report that is too small.
    TestDriver(std::string name, Step failing, std::uint32_t maxSize = 18)
        : name_(std::move(name)), failing_(failing), maxSize_(maxSize)
    {
    }
    MMRESULT Details(ACMDRIVERDETAILS& d) const override
    {
        if (failing_ == Step::FailDetails)
            return MMSYSERR_INVALPARAM;
        return FillDetails(d, ACMDRIVERDETAILS_SUPPORTF_CODEC | ACMDRIVERDETAILS_SUPPORTF_HARDWARE, 1, name_.c_str(),
            "Test long name", "Test copyright", "Test features");
    }
    MMRESULT Open() override { return failing_ == Step::FailOpen ? MMSYSERR_NOMEM : MMSYSERR_NOERROR; }
    MMRESULT Close() override { return failing_ == Step::FailClose ? MMSYSERR_HANDLEBUSY : MMSYSERR_NOERROR; }
    MMRESULT MaxFormatSize(std::uint32_t& size) const override
    {
        // The size is written even when the step fails, so the failure shows only in the return
        // code, not as a missing value.
        size = maxSize_;
        return failing_ == Step::FailSize ? MMSYSERR_NOTSUPPORTED : MMSYSERR_NOERROR;
    }
    // No format tags are listed, so the catalogue gets this driver's formats only through Formats.
    std::vector<ACMFORMATTAGDETAILS> FormatTags() const override { return {}; }
    MMRESULT Formats(std::vector<FormatRecord>& out) const override
    {
        if (failing_ == Step::FailEnumerate)
            return MMSYSERR_ERROR;
        // Two mono 8-bit PCM records, at 8000 and 16000 Hz, are given the same name so the test
        // can check that entries with duplicate names are both kept, in order.
        out = {PcmRecord(8000, 1, 8), PcmRecord(16000, 1, 8)};
        out[0].name = out[1].name = "same name";
        return MMSYSERR_NOERROR;
    }
    // Every conversion query refuses; the catalogue tests never convert through this driver.
    bool CanConvert(const Format&, const Format&) const override { return false; }
    std::unique_ptr<Codec> OpenCodec(const Format&, const Format&) const override { return nullptr; }
    MMRESULT Suggest(const Format&, LPWAVEFORMATEX, std::uint32_t, std::uint32_t) const override
    {
        return ACMERR_NOTPOSSIBLE;
    }

private:
    std::string name_;
    Step failing_;
    std::uint32_t maxSize_;
};

// Drivers added for one test and removed after it.
struct AddedDrivers {
    // The ids are kept in the order they were added, and failure(i) indexes them in that order.
    std::vector<HACMDRIVERID> ids;
    void Add(std::shared_ptr<Driver> d)
    {
        HACMDRIVERID id = nullptr;
        // ASSERT_EQ inside a void helper returns from Add only, so a failed add leaves its id out
        // of ids and the test goes on.
        ASSERT_EQ(acmDriverAdd(&id, std::move(d)), 0u);
        ids.push_back(id);
    }
    // The added drivers are removed and then the codec list is cleared, so the next test rebuilds
    // the catalogue without them.
    ~AddedDrivers()
    {
        for (auto id : ids)
            acmDriverRemove(id, 0);
        ClearCodecs();
    }
};

// Collects every codec's ShortName in catalogue order. CodecCount builds the list if it does not
// exist yet, as the first test shows.
std::vector<std::string> Names()
{
    std::vector<std::string> names;
    for (int i = 0; i < CodecCount(); ++i)
        names.push_back(GetCodec(i)->ShortName);
    return names;
}

TEST(Catalogue, ClearingAnUnbuiltCatalogueBuildsNothing)
{
    // The catalogue is process-wide state, so this test has meaning only while nothing has built
    // it yet.
    if (CodecListExists())
        GTEST_SKIP() << "another test in this process built it";
    // Clearing an unbuilt list must not build it. The CodecCount query that follows is what builds
    // it, from the five built-in drivers.
    ClearCodecs();
    EXPECT_FALSE(CodecListExists());
    EXPECT_EQ(CodecCount(), 5);
    EXPECT_TRUE(CodecListExists());
}

TEST(Catalogue, EveryDriverOnceWithItsFormatsInOrder)
{
    EnumerateCodecs();
    // Enumerating a second time must not add duplicate entries; the list still holds five names.
    EnumerateCodecs();
    const std::vector<std::string> expected{"IMA ADPCM", "CCITT G.711", "GSM 6.10", "MS-ADPCM", "PCM Converter"};
    EXPECT_EQ(Names(), expected);
    const auto listed = acm::test::AllFormats();
    std::set<HACMDRIVERID> ids;
    for (int i = 0; i < CodecCount(); ++i) {
        const TdeCodec& c = *GetCodec(i);
        SCOPED_TRACE(c.ShortName);
        ids.insert(c.DriverId);
        // Priority is the 1-based position, so the third codec has Priority 3.
        EXPECT_EQ(c.Priority, std::uint32_t(i + 1));
        // MaxExtraSize is the byte count past the 18-byte WAVEFORMATEX header; for MS-ADPCM, 50
        // gives 32.
        EXPECT_EQ(c.MaxExtraSize, c.MaxFormatSize - 18);
        // After enumeration, no codec is left with its driver open and a handle held.
        EXPECT_FALSE(c.DriverOpen && c.DriverHandle != nullptr);
        std::vector<acm::test::Listed> own;
        // The platform's full format list is filtered by driver id, keeping its order, so it can
        // be compared index by index.
        for (const auto& l : listed)
            if (l.driver == c.DriverId)
                own.push_back(l);
        ASSERT_EQ(c.Formats.size(), own.size());
        for (std::size_t k = 0; k < own.size(); ++k) {
            EXPECT_EQ(c.Formats[k].Name, own[k].name);
            // Every stored format is padded to the driver's MaxFormatSize. Only the listed bytes
            // are compared on the next line.
            ASSERT_EQ(c.Formats[k].Format.size(), c.MaxFormatSize);
            EXPECT_TRUE(std::equal(own[k].format.begin(), own[k].format.end(), c.Formats[k].Format.begin()));
        }
    }
    EXPECT_EQ(ids.size(), 5u);
    EXPECT_EQ(GetCodec(2)->Support, TdeCodec::csCodec);
    EXPECT_EQ(GetCodec(4)->Support, TdeCodec::csConverter);
    EXPECT_EQ(GetCodec(1)->Formats.front().Name, "8.000 kHz, 16 ビット, モノラル");
    EXPECT_EQ(GetCodec(3)->MaxFormatSize, 50u); // MS ADPCM: 18 + 32 extra bytes
    // Indexes outside 0..4 raise EListError at both ends.
    EXPECT_THROW(GetCodec(5), EListError);
    EXPECT_THROW(GetCodec(-1), EListError);
}

TEST(Catalogue, FailingDriversAreLeftOutAndTheOthersStay)
{
    AddedDrivers added;
    for (auto step : {TestDriver::FailDetails, TestDriver::FailOpen, TestDriver::FailSize, TestDriver::FailEnumerate,
             TestDriver::FailClose})
        added.Add(std::make_shared<TestDriver>("bad" + std::to_string(step), step));
    added.Add(std::make_shared<TestDriver>("good", TestDriver::FailNone, 10));
    EnumerateCodecs();
    const auto names = Names();
    // Six codecs are the five built-in ones plus "good". Every failing driver is left out,
    // including FailClose, which fails only after its formats were read.
    ASSERT_EQ(names.size(), 6u);
    EXPECT_EQ(names.back(), "good");
    const TdeCodec& good = *GetCodec(5);
    // The reported 10 is below the 18-byte header, so it is raised to 18, which makes the extra
    // size 0.
    EXPECT_EQ(good.MaxFormatSize, 18u); // raised from 10
    EXPECT_EQ(good.MaxExtraSize, 0u);
    // csLocal is expected on top of the codec and hardware flags that Details reports, for a
    // driver added through acmDriverAdd.
    EXPECT_EQ(good.Support, TdeCodec::csCodec | TdeCodec::csHardware | TdeCodec::csLocal);
    EXPECT_EQ(good.LongName, "Test long name");
    EXPECT_EQ(good.Features, "Test features");
    ASSERT_EQ(good.Formats.size(), 2u);
    EXPECT_EQ(good.Formats[0].Name, "same name");
    EXPECT_EQ(good.Formats[1].Name, "same name");
    // The stored bytes begin with a WAVEFORMATEX, which is read back to confirm the second
    // record's 16000 Hz rate.
    EXPECT_EQ(WAVEFORMATEX::Read(good.Formats[1].Format.data()).nSamplesPerSec, 16000u);
}

TEST(Catalogue, ACodecReportsItsFailureWithContextAndCode)
{
    AddedDrivers added;
    auto failure = [&](std::size_t i) {
        // failure(i) constructs a TdeCodec straight from the i-th added driver and returns the
        // text of the EACMCodecError that the constructor raises.
        return lumora::test::RaisedText<EACMCodecError>([&] { TdeCodec codec(added.ids[i]); });
    };
    added.Add(std::make_shared<TestDriver>("bad", TestDriver::FailOpen));
    // The text is the context line, a CRLF, and then the message for the driver's result code,
    // here MMSYSERR_NOMEM.
    EXPECT_EQ(failure(0), "Error opening driver.\r\nThe system is unable to allocate resources.");
    added.Add(std::make_shared<TestDriver>("bad2", TestDriver::FailClose));
    // A failing Close also raises from the constructor, not only a failing Open.
    EXPECT_EQ(failure(1), "Error while closing driver.\r\nDevice handle in use.");
}

} // namespace
} // namespace lumora
