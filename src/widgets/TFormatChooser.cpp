/*
 * Builds a modal dialog that lists every format the compression layer's drivers offer, grouped
 * under their format tags, and hands the chosen format record back through the caller's
 * ACMFORMATCHOOSE. ReadDrivers gathers Tags and Entries once, in the constructor. FillFormats
 * fills the second combo with the entries of the chosen tag, and each row carries its entry's
 * index. Accept copies that entry's bytes into Params.pwfx. Choose runs the dialog and reports a
 * modal result, which InstallFormatChooser turns into the MMRESULT that the acm layer's chooser
 * hook returns.
 */
#include "widgets/TFormatChooser.h"

#include "widgets/KeyboardFocus.h"
#include "widgets/NamedControls.h"

#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cstring>

namespace lumora {

using namespace acm;

namespace {
std::size_t RecordSize(const std::uint8_t* p)
{
    // A record is the fixed WAVEFORMATEX part followed by cbSize extra bytes, so a record with
    // cbSize 32 takes WireSize + 32 bytes.
    return WAVEFORMATEX::WireSize + WAVEFORMATEX::Read(p).cbSize;
}
} // namespace

TFormatChooser::TFormatChooser(ACMFORMATCHOOSE& Params, QWidget* Parent) : QDialog(Parent), Params(Params)
{
    setObjectName("TFormatChooser");
    setWindowTitle(Params.pszTitle.empty() ? QStringLiteral("サウンドの選択") : QString::fromStdString(Params.pszTitle));
    setWindowModality(Qt::ApplicationModal);
    FormatTagCombo = Make<QComboBox>(this, "FormatTagCombo");
    FormatCombo = Make<QComboBox>(this, "FormatCombo");
    FormatCombo->setMinimumContentsLength(32);
    auto* buttons = new QDialogButtonBox(this);
    OKButton = Named(buttons->addButton(QStringLiteral("OK"), QDialogButtonBox::AcceptRole), "OKButton");
    CancelButton = Named(buttons->addButton(QStringLiteral("キャンセル"), QDialogButtonBox::RejectRole), "CancelButton");
    auto* form = new QFormLayout;
    form->addRow(QStringLiteral("形式(&F):"), FormatTagCombo);
    form->addRow(QStringLiteral("属性(&A):"), FormatCombo);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &TFormatChooser::Accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    ReadDrivers();
    for (const auto& t : Tags)
        FormatTagCombo->addItem(QString::fromStdString(t.Name));

    // Start from the caller's format: its tag, and the listed format equal to it
    // (or else the first with its tag, rate, channels and bits).
    int tagIndex = 0, startEntry = -1;
    // The caller's format is a starting point only with the init style flag and a buffer;
    // otherwise the first tag is shown with its first format.
    if ((Params.fdwStyle & ACMFORMATCHOOSE_STYLEF_INITTOWFXSTRUCT) && Params.pwfx != nullptr) {
        const WAVEFORMATEX start = WAVEFORMATEX::Read(Params.pwfx);
        const auto tag = std::find_if(Tags.begin(), Tags.end(), [&](const TTag& t) { return t.Tag == start.wFormatTag; });
        if (tag != Tags.end())
            tagIndex = static_cast<int>(tag - Tags.begin());
        // The compared length is kept to the caller's buffer size, so the comparison reads no
        // further into pwfx than cbwfx allows.
        const std::size_t size = std::min<std::size_t>(RecordSize(Params.pwfx), Params.cbwfx);
        int similar = -1;
        for (std::size_t i = 0; i < Entries.size(); ++i) {
            const TEntry& e = Entries[i];
            if (e.Tag != start.wFormatTag)
                continue;
            // Entries hold each distinct record once, so at most one of them matches byte for
            // byte.
            if (e.Format.size() == size && std::memcmp(e.Format.data(), Params.pwfx, size) == 0)
                startEntry = static_cast<int>(i);
            const WAVEFORMATEX w = WAVEFORMATEX::Read(e.Format.data());
            // similar keeps the first entry of the tag with the same channels, rate and bits, and
            // is used only when no exact match exists.
            if (similar < 0 && w.nChannels == start.nChannels && w.nSamplesPerSec == start.nSamplesPerSec
                && w.wBitsPerSample == start.wBitsPerSample)
                similar = static_cast<int>(i);
        }
        if (startEntry < 0)
            startEntry = similar;
    }
    FormatTagCombo->setCurrentIndex(tagIndex);
    FillFormats(tagIndex);
    // findData maps the entry index to its row. If the shown tag is not the entry's tag, findData
    // gives -1 and no row is selected, so Accept waits until the user picks one.
    if (startEntry >= 0)
        FormatCombo->setCurrentIndex(FormatCombo->findData(startEntry));
    // This is connected only after the first fill and selection, so setting the tag index above
    // neither refills the list nor drops the chosen format.
    connect(FormatTagCombo, &QComboBox::currentIndexChanged, this, &TFormatChooser::FillFormats);
}

void TFormatChooser::ReadDrivers()
{
    acmDriverEnum(
        [this](HACMDRIVERID id, std::uintptr_t, std::uint32_t) {
            HACMDRIVER had = nullptr;
            // A driver that will not open is skipped, and the enumeration goes on with the next
            // one.
            if (acmDriverOpen(&had, id, 0) != MMSYSERR_NOERROR)
                return true;
            ACMFORMATTAGDETAILS tagDetails;
            acmFormatTagEnum(
                had, &tagDetails,
                [this](HACMDRIVERID, ACMFORMATTAGDETAILS& t, std::uintptr_t, std::uint32_t) {
                    const auto tag = static_cast<std::uint16_t>(t.dwFormatTag);
                    // Tags keep the order in which drivers first report them; a tag that a later
                    // driver also offers keeps the first driver's name.
                    if (std::none_of(Tags.begin(), Tags.end(), [&](const TTag& k) { return k.Tag == tag; }))
                        Tags.push_back({tag, std::string(t.szFormatTag, strnlen(t.szFormatTag, sizeof t.szFormatTag))});
                    return true;
                },
                0, 0);
            // One scratch buffer of MaxFormatRecord bytes per driver receives each format the
            // enumeration reports.
            std::vector<std::uint8_t> work(MaxFormatRecord, 0);
            ACMFORMATDETAILS details;
            details.pwfx = work.data();
            details.cbwfx = MaxFormatRecord;
            acmFormatEnum(
                had, &details,
                [this](HACMDRIVERID, ACMFORMATDETAILS& d, std::uintptr_t, std::uint32_t) {
                    // Only the record's own length is copied, not the whole scratch buffer, so the
                    // same format from two drivers compares equal.
                    std::vector<std::uint8_t> format(d.pwfx, d.pwfx + RecordSize(d.pwfx));
                    if (std::none_of(Entries.begin(), Entries.end(), [&](const TEntry& e) { return e.Format == format; }))
                        Entries.push_back({std::move(format), std::string(d.szFormat, strnlen(d.szFormat, sizeof d.szFormat)),
                            static_cast<std::uint16_t>(d.dwFormatTag)});
                    return true;
                },
                0, 0);
            acmDriverClose(had, 0);
            return true;
        },
        0, 0);
}

void TFormatChooser::FillFormats(int TagIndex)
{
    FormatCombo->clear();
    // An index of -1 comes when the tag combo is emptied, and the format list then stays empty.
    if (TagIndex < 0 || static_cast<std::size_t>(TagIndex) >= Tags.size())
        return;
    for (std::size_t i = 0; i < Entries.size(); ++i) {
        if (Entries[i].Tag != Tags[static_cast<std::size_t>(TagIndex)].Tag)
            continue;
        // Bytes per second are rounded to the nearest KB: 176400 gives (176400 + 512) / 1024 =
        // 172.
        const WAVEFORMATEX w = WAVEFORMATEX::Read(Entries[i].Format.data());
        // Each row carries the index of its entry.
        FormatCombo->addItem(QStringLiteral("%1, %2 KB/秒")
                                 .arg(QString::fromStdString(Entries[i].Name))
                                 .arg((w.nAvgBytesPerSec + 512) / 1024),
            static_cast<int>(i));
    }
}

void TFormatChooser::Accept()
{
    const QVariant entry = FormatCombo->currentData();
    // With no row selected, OK does nothing.
    if (!entry.isValid())
        return;
    const TEntry& e = Entries[static_cast<std::size_t>(entry.toInt())];
    if (e.Format.size() > Params.cbwfx)
        return; // the caller's buffer cannot take it: keep the dialog open
    std::memcpy(Params.pwfx, e.Format.data(), e.Format.size());
    // The tag name comes from the combo text, which is the name ReadDrivers stored for that tag.
    Params.szFormatTag = FormatTagCombo->currentText().toStdString();
    Params.szFormat = e.Name;
    accept();
}

int TFormatChooser::Choose(ACMFORMATCHOOSE& Params, MMRESULT& Code)
{
    Code = MMSYSERR_NOERROR;
    // A program with only a QCoreApplication cannot show the dialog.
    if (qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr) {
        Code = MMSYSERR_NOTSUPPORTED; // no windows in this program
        return mrFailed;
    }
    TFormatChooser chooser(Params, QApplication::activeWindow());
    // With no driver format there is nothing to choose, which is reported as a missing driver.
    if (!chooser.HasFormats()) {
        Code = MMSYSERR_NODRIVER;
        return mrFailed;
    }
    return ExecFromOpener(chooser) == QDialog::Accepted ? mrChosen : mrCancelled;
}

void InstallFormatChooser()
{
    acm::SetFormatChooser([](ACMFORMATCHOOSE& params) -> MMRESULT {
        MMRESULT code = MMSYSERR_NOERROR;
        // Cancel maps to ACMERR_CANCELED, and a failure passes on the code Choose set.
        switch (TFormatChooser::Choose(params, code)) {
        case TFormatChooser::mrChosen:
            return MMSYSERR_NOERROR;
        case TFormatChooser::mrCancelled:
            return ACMERR_CANCELED;
        default:
            return code;
        }
    });
}

} // namespace lumora
