// For targets whose code posts Qt events or loads Qt plugins: one application
// object for the whole run.
#include <QCoreApplication>

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    static QCoreApplication app(*argc, *argv);
    return 0;
}
