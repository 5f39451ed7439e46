#pragma once
// The project's exception root. Every error the programs show to the operator is
// one of these (or a std::exception from a library), caught by the handler guard.
#include <stdexcept>
#include <string>

namespace lumora {

class ELumoraError : public std::runtime_error {
public:
    explicit ELumoraError(const std::string& message) : std::runtime_error(message) {}
};

// A file the INI store cannot write: "<file> に書き込めません".
class EIniFileException : public ELumoraError {
public:
    using ELumoraError::ELumoraError;
};

// A file that cannot be created (the log beside the INI file, recordings).
class EFCreateError : public ELumoraError {
public:
    using ELumoraError::ELumoraError;
};

// A file that cannot be opened.
class EFOpenError : public ELumoraError {
public:
    using ELumoraError::ELumoraError;
};

// A stream that did not take or give every byte of a whole read or write.
class EReadError : public ELumoraError {
public:
    using ELumoraError::ELumoraError;
};
class EWriteError : public ELumoraError {
public:
    using ELumoraError::ELumoraError;
};

} // namespace lumora
