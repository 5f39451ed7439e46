// Races on purpose: a worker thread and a timer handler run from Qt's event loop
// write one int with nothing ordering them. The ThreadSanitizer build runs it with
// the project's suppressions and expects the report: suppressions broad enough to
// hide it would hide every race in our own event handlers.
#include <QCoreApplication>
#include <QTimer>

#include <thread>

namespace {
int shared = 0;
}

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    std::thread worker([] { shared = 1; });
    QTimer::singleShot(200, &app, [&app] {
        shared = 2;
        app.quit();
    });
    const int rc = app.exec();
    worker.join();
    return rc + (shared == 2 ? 0 : 1);
}
