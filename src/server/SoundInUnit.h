#pragma once
// The sound input window: hidden until the sound settings button shows it.
#include <QWidget>

class TSoundInForm : public QWidget {
    Q_OBJECT
public:
    explicit TSoundInForm(QWidget* parent = nullptr);
    ~TSoundInForm() override;
};

extern TSoundInForm* SoundInForm;
