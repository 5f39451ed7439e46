#pragma once
// The format chooser: a modal dialog listing the format tags and, for the
// chosen tag, the formats of every driver by display name, starting from the
// caller's format. It stands in for the system chooser of the compression
// manager layer (acm::acmFormatChoose), which it is installed into.
#include "platform/acm/Acm.h"

#include <QDialog>

#include <vector>

class QComboBox;
class QPushButton;

namespace lumora {

class TFormatChooser : public QDialog {
    Q_OBJECT
public:
    // The three outcomes as modal results.
    enum TChooserResult { mrChosen = 1, mrCancelled = 2, mrFailed = 3 };

    TFormatChooser(acm::ACMFORMATCHOOSE& Params, QWidget* Parent = nullptr);

    // Runs the dialog modally on Params; on mrChosen the chosen format is in
    // Params.pwfx; on mrFailed Code holds the reason.
    static int Choose(acm::ACMFORMATCHOOSE& Params, MMRESULT& Code);

    bool HasFormats() const { return !Entries.empty(); }

private:
    struct TEntry {
        std::vector<std::uint8_t> Format;
        std::string Name;
        std::uint16_t Tag;
    };
    struct TTag {
        std::uint16_t Tag;
        std::string Name;
    };
    void ReadDrivers();
    void FillFormats(int TagIndex);
    void Accept();

    acm::ACMFORMATCHOOSE& Params;
    std::vector<TTag> Tags; // in driver order, each once
    std::vector<TEntry> Entries; // every driver's formats, each distinct format once
    QComboBox* FormatTagCombo;
    QComboBox* FormatCombo;
    QPushButton* OKButton;
    QPushButton* CancelButton;
};

// Makes acm::acmFormatChoose show TFormatChooser (done by the application object).
void InstallFormatChooser();

} // namespace lumora
