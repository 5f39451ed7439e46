/*
 * Gives viewer tests three shared pieces: a sound road that keeps a copy of every format and
 * buffer handed to it, a helper that encodes a solid-colour picture as JPEG bytes, and a gtest
 * fixture around one viewer window. Open builds the window on a fresh INI file in the fixture's
 * temporary directory and installs a RecordingSound, which the window owns while sound keeps a
 * borrowed pointer. Open must run before Click, sound or Polls are used.
 */
#pragma once
// A viewer window with its own INI file, a sound road that records what reaches
// it, and helpers to drive the Connect item.
#include "client/FakeServer.h"
#include "client/LumoClientMainUnit.h"
#include "support/TestSupport.h"
#include "support/ViewerWindow.h"
#include "widgets/TLUCombo.h"

#include <QAction>
#include <QBuffer>
#include <QImage>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace lumora::test {

class RecordingSound : public TViewerSound {
public:
    std::vector<std::vector<std::uint8_t>> Started;
    std::vector<std::vector<std::uint8_t>> Played;
    // Each hook runs before anything is stored, so a throwing hook leaves Played or Started as it
    // was and the exception reaches the caller.
    std::function<void(std::size_t)> BeforePlay;   // may raise
    std::function<void()> BeforeStart;             // may raise

    void Start(const std::uint8_t* format, std::size_t size) override
    {
        if (BeforeStart)
            BeforeStart();
        Started.emplace_back(format, format + size);
    }
    void Play(const std::uint8_t* data, std::size_t size) override
    {
        if (BeforePlay)
            BeforePlay(size);
        Played.emplace_back(data, data + size);
    }
};

inline std::vector<std::uint8_t> JpegBytes(int width, int height, QColor colour = Qt::red)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPG", 80);
    return {bytes.begin(), bytes.end()};
}

class ViewerTest : public ::testing::Test {
protected:
    void SetUp() override { ShownErrors().clear(); }
    void TearDown() override { form.reset(); }

    void Open(int port, const std::string& iniName = "viewer.ini")
    {
        ini = dir.File(iniName);
        form = OpenViewer(ini, port);
        // Ownership passes to the window, so sound stays valid only while form holds this
        // recorder; it must not be read after form.reset or after Sound is replaced.
        auto recording = std::make_unique<RecordingSound>();
        sound = recording.get();
        form->Sound = std::move(recording);
    }

    void Click() { form->ConnectItem->trigger(); }

    // Keeps only data-kind requests, in the server's order, so the format request never counts as
    // a poll.
    std::vector<FakeRequest> Polls(const FakeServer& server) const
    {
        std::vector<FakeRequest> polls;
        for (const auto& r : server.Requests())
            if (r.Kind() == packet::KindData)
                polls.push_back(r);
        return polls;
    }

    TempDir dir;
    std::string ini;
    std::unique_ptr<TForm1> form;
    RecordingSound* sound = nullptr;
};

} // namespace lumora::test
