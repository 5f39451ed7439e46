#include "server/SoundInUnit.h"

#include "common/IniFile.h"
#include "common/IniSettings.h"
#include "common/Paths.h"
#include "common/Streams.h"
#include "deaudio/TdeAudioConvertor.h"
#include "deaudio/deAudioIn.h"
#include "deaudio/TdeWaveFormat.h"
#include "deaudio/deAudioControlSource.h"
#include "deaudio/deAudioStreams.h"
#include "platform/shell/SoundSettings.h"
#include "server/CommonU.h"
#include "widgets/HandlerGuard.h"
#include "widgets/NamedControls.h"
#include "widgets/TFileNameEdit.h"
#include "widgets/TFormSize.h"
#include "widgets/TTrackBar.h"
#include "widgets/deAudioControls.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QFrame>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

#include <cstring>
#include <exception>

#include <unistd.h>

using namespace lumora;

namespace {

// The capture format of the design: 16-bit mono PCM at 22050 Hz.
void SetDesignPcm(TdeWaveFormat& f)
{
    f.SetPcm(22050, 1, 16);
}

} // namespace

TSoundInForm::TSoundInForm(const std::string& iniFileName, TViewerRegistry* viewers, QWidget* parent)
    : QWidget(parent, Qt::Tool), viewers_(viewers)
{
    CreateComponents();
    FormCreate(iniFileName);
}

TSoundInForm::~TSoundInForm()
{
    FormDestroy();
}

void TSoundInForm::CreateComponents()
{
    setObjectName(QStringLiteral("SoundInForm"));
    setWindowTitle(QStringLiteral("音声"));
    resize(616, 255);
    // The least height is the layout's: the panel row and the level strip
    // below it, each whole.
    setMinimumWidth(616);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    Panel1 = Make<QFrame>(this, "Panel1");
    Panel1->setFixedHeight(46);
    Panel1->setFrameShape(QFrame::StyledPanel);
    auto* row = new QHBoxLayout(Panel1);
    row->setContentsMargins(4, 2, 4, 2);

    BitBtn7 = Make<QPushButton>(Panel1, "BitBtn7", QStringLiteral("入力形式"));
    BitBtn6 = Make<QPushButton>(Panel1, "BitBtn6", QStringLiteral("機器(&D)"));

    GroupBox1 = Make<QGroupBox>(Panel1, "GroupBox1");
    auto* group = new QHBoxLayout(GroupBox1);
    group->setContentsMargins(4, 2, 4, 2);
    BitBtn5 = Make<QPushButton>(GroupBox1, "BitBtn5", QStringLiteral("圧縮形式(&F)"));
    IsRecSndCheckBox = Make<QCheckBox>(GroupBox1, "IsRecSndCheckBox", QStringLiteral("録音"));
    WavFileNameEdit = Make<TFileNameEdit>(GroupBox1, "WavFileNameEdit", TFileNameEdit::DialogKind::Open);
    WavFileNameEdit->SetText(QString::fromStdString(HomeFilePath("cap.wav")));
    WavFileNameEdit->SetFilter(QStringLiteral("WAV ファイル (*.wav)|*.wav|すべてのファイル (*)|*"));
    // A name typed in the browse dialog without an extension gets ".wav".
    WavFileNameEdit->SetDefaultExt(QStringLiteral("wav"));
    group->addWidget(BitBtn5);
    group->addWidget(IsRecSndCheckBox);
    group->addWidget(WavFileNameEdit, 1);

    BitBtn1 = Make<QPushButton>(
        Panel1, "BitBtn1", style()->standardIcon(QStyle::SP_DialogCloseButton), QStringLiteral("閉じる(&C)"));

    row->addWidget(BitBtn7);
    row->addWidget(BitBtn6);
    row->addWidget(GroupBox1, 1);
    row->addWidget(BitBtn1);
    outer->addWidget(Panel1);

    Panel5 = Make<QFrame>(this, "Panel5");
    auto* body = new QHBoxLayout(Panel5);
    body->setContentsMargins(0, 0, 0, 0);
    body->setSpacing(0);
    TrackBar1 = Make<TTrackBar>(Panel5, "TrackBar1", Qt::Vertical);
    TrackBar1->setFixedWidth(30);
    TrackBar1->setRange(0, 100);
    TrackBar1->SetPosition(99);
    TrackBar1->SetSelStart(100);
    TrackBar1->SetSelEnd(100);
    TrackBar1->setTickInterval(10);
    TrackBar1->setTickPosition(QSlider::TicksLeft);
    TrackBar1->setToolTip(QStringLiteral("0"));
    deOscilloscope1 = Make<TdeOscilloscope>(Panel5, "deOscilloscope1");
    body->addWidget(TrackBar1);
    body->addWidget(deOscilloscope1, 1);
    outer->addWidget(Panel5, 1);

    deAudioIn = Make<TdeAudioIn>(this, "deAudioIn");
    deAudioIn->SetAutoOpen(false);
    deAudioIn->SetBufferCount(20);
    deAudioIn->SetBufferSize(22050);
    SetDesignPcm(*deAudioIn->Format());

    // The display source attaches to the input before the converter, so it sees
    // every block first; the meter runs after both.
    deAudioControlSource = Make<TdeAudioControlSource>(this, "deAudioControlSource");
    deAudioControlSource->SetAudioSource(deAudioIn);

    RecordConvert = Make<TdeAudioConvertor>(this, "RecordConvert");
    RecordConvert->SetAudioSource(deAudioIn);
    SetDesignPcm(RecordConvert->FormatIn());
    const TFormatBuffer codec = DefaultFormatReply(); // GSM 6.10, 22050 Hz, mono
    std::memcpy(RecordConvert->FormatOut().WaveFormat(), codec.data(), codec.size());
    RecordConvert->SetRequestRealTime(false);

    deOscilloscope1->SetAudioControlSource(deAudioControlSource);
    deOscilloscope1->SetColor(Qt::black);
    deOscilloscope1->SetLayout(olOverlay);
    deOscilloscope1->SetNumberOfPoints(200);
    deOscilloscope1->SetPenLeft(QPen(QColor(0x88, 0x9E, 0xE7), 1)); // stored as BGR $E79E88
    deOscilloscope1->SetPenRight(QPen(QColor(0xE7, 0x9E, 0x88), 1)); // $889EE7
    deOscilloscope1->SetTransparent(false);

    FormSize1 = new TFormSize(this, QStringLiteral("LumoSoundForm"));

    connect(BitBtn5, &QPushButton::clicked, this, Guarded([this](bool) { BitBtn5Click(); }));
    connect(BitBtn6, &QPushButton::clicked, this, Guarded([this](bool) { BitBtn6Click(); }));
    connect(BitBtn7, &QPushButton::clicked, this, Guarded([this](bool) { BitBtn7Click(); }));
    connect(BitBtn1, &QPushButton::clicked, this, &QWidget::close);
    deAudioIn->OnAudioRecorded = [this](QObject* s, const void* d, std::int32_t n) { deAudioInAudioRecorded(s, d, n); };
    RecordConvert->OnAudioConverted = [this](QObject* s, const void* d, std::int32_t n, bool& abort) {
        RecordConvertAudioConverted(s, d, n, abort);
    };
}

void TSoundInForm::FormCreate(const std::string& iniFileName)
{
    iniFileName_ = iniFileName;
    FormSize1->SetIniFileName(QString::fromStdString(iniFileName));
    FormSize1->Restore();
    // Connected before the settings are read: a restored position that differs
    // from the design runs the handler, as a changed position always does.
    connect(TrackBar1, &QSlider::valueChanged, this, Guarded([this](int) { TrackBar1Change(); }));
    LoadSettings();
    PublishFormat();
}

void TSoundInForm::FormDestroy()
{
    // A recording still open is finished so its file is whole.
    RunGuarded([this] { StopSound(); });
    RunGuarded([this] { SaveSettings(); });
}

TIniSettings TSoundInForm::Settings()
{
    TIniSettings t;
    t.Bool("IsRecSndCheckBox", "Checked", [this] { return IsRecSndCheckBox->isChecked(); },
           [this](bool on) { IsRecSndCheckBox->setChecked(on); });
    t.String("WavFilenameEdit", "Text", [this] { return WavFileNameEdit->Text().toStdString(); },
             [this](const std::string& text) { WavFileNameEdit->SetText(QString::fromStdString(text)); });
    t.Integer("TrackBar1", "Position", [this] { return TrackBar1->Position(); },
              [this](int p) { TrackBar1->SetPosition(p); });
    return t;
}

void TSoundInForm::LoadSettings()
{
    if (!iniFileName_.empty())
        Settings().Load(TIniFile(iniFileName_));
}

void TSoundInForm::SaveSettings()
{
    if (iniFileName_.empty())
        return;
    TIniUpdate update(iniFileName_);
    TIniFile ini(iniFileName_);
    Settings().Save(ini);
    update.Commit();
}

void TSoundInForm::PublishFormat()
{
    if (viewers_ == nullptr)
        return;
    TFormatBuffer format;
    std::memcpy(format.data(), RecordConvert->FormatOut().WaveFormat(), format.size());
    viewers_->SetFormatReplyBuffer(format);
}

int TSoundInForm::SilenceThreshold() const
{
    return TrackBar1->SelEnd() - TrackBar1->Position();
}

void TSoundInForm::TrackBar1Change()
{
    TrackBar1->setToolTip(QStringLiteral("無音敷居値=") + QString::number(SilenceThreshold()));
}

void TSoundInForm::deAudioInAudioRecorded(QObject*, const void* AudioData, std::int32_t AudioDataSize)
{
    const int selStart
        = sound::MeterBlock(meter_, AudioData, AudioDataSize, deAudioIn->Format()->BitsPerSample(), SilenceThreshold());
    TrackBar1->SetSelStart(selStart);
}

void TSoundInForm::RecordConvertAudioConverted(QObject*, const void* AudioData, std::int32_t AudioDataSize, bool&)
{
    if (IsRecSndCheckBox->isChecked() && Writer) {
        try {
            Writer->Write(AudioData, AudioDataSize);
        } catch (const std::exception& e) {
            // A full disk or the format's size limit ends the recording, once, with
            // the file whole up to the block before; the sound goes on to the viewers.
            const std::int64_t end = Writer->EndOfData();
            const std::string name = WavStream->FileName();
            Writer.reset();
            WavStream.reset();
            (void)!::truncate(name.c_str(), end); // a part block would only be noise
            PostErrorMessage(QString::fromUtf8(e.what()));
        }
    }
    if (meter_.SoundGate != 0 && viewers_ != nullptr)
        viewers_->QueueSound(static_cast<const std::uint8_t*>(AudioData), AudioDataSize,
                   sound::SoundQueueLimit(RecordConvert->FormatOut().AvgBytesPerSec()));
}

void TSoundInForm::StartSound(const QString& FileName)
{
    // The capture format is the PCM the codec decodes to, in blocks of an eighth of a second.
    deAudioIn->Format()->SuggestPcmFor(RecordConvert->FormatOut());
    deAudioIn->SetBufferSize(sound::CaptureBufferSize(deAudioIn->Format()->AvgBytesPerSec()));
    try {
        RecordConvert->FormatIn().Assign(*deAudioIn->Format());
        RecordConvert->Open();
        if (!FileName.isEmpty()) {
            WavStream = std::make_unique<TFileStream>(FileName.toStdString(), TFileStream::Mode::Create);
            Writer = std::make_unique<TdeRIFFAudioWriter>(WavStream.get());
            Writer->GetFormat().Assign(RecordConvert->FormatOut());
        }
        deAudioIn->Open();
    } catch (...) {
        StopSound();
        throw;
    }
    // Running before the waiting messages run: a stop among them finds the
    // sound running and undoes all of it, and this start does not mark it
    // running again afterwards.
    running_ = true;
    QCoreApplication::processEvents();
}

void TSoundInForm::StopSound()
{
    running_ = false;
    // Each step runs even when one before it failed, so the recording is always
    // finished and closed; the first failure goes on afterwards.
    std::exception_ptr failure;
    auto step = [&failure](auto&& fn) {
        try {
            fn();
        } catch (...) {
            if (!failure)
                failure = std::current_exception();
        }
    };
    step([this] { RecordConvert->SetActive(false); });
    step([this] { deAudioIn->Close(); });
    step([this] { Writer.reset(); }); // writes the final sizes
    step([this] { WavStream.reset(); });
    // Buffers the device hands back after the close find the input closed.
    QCoreApplication::processEvents();
    if (failure)
        std::rethrow_exception(failure);
}

bool TSoundInForm::TStreamSide::Running() const
{
    return form_.Running();
}

bool TSoundInForm::TStreamSide::RecordChecked() const
{
    return form_.IsRecSndCheckBox->isChecked();
}

std::string TSoundInForm::TStreamSide::WavFileName() const
{
    return form_.WavFileNameEdit->Text().toStdString();
}

void TSoundInForm::TStreamSide::StartSound(const std::string& fileName)
{
    form_.StartSound(QString::fromStdString(fileName));
}

void TSoundInForm::TStreamSide::StopSound()
{
    form_.StopSound();
}

void TSoundInForm::TStreamSide::SetControlsEnabled(bool enabled)
{
    form_.GroupBox1->setEnabled(enabled);
}

void TSoundInForm::BitBtn5Click()
{
    RecordConvert->FormatOut().SelectFormat("音声Codecの選択");
    PublishFormat();
}

void TSoundInForm::BitBtn6Click()
{
    // Whether a settings program could be started is of no consequence here.
    shell::OpenSoundInputSettings();
}

void TSoundInForm::BitBtn7Click()
{
    RecordConvert->FormatIn().SelectFormat("入力形式の選択");
}
