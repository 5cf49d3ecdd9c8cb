/*
 * Builds the texts of the program's error classes. SysErrorMessage maps the system codes the
 * program tests for to fixed texts, and RaiseLastOSError wraps that text in an EOSError.
 * EInOutError joins the C library's text for the error number with the path.
 */
#include "platform/Exceptions.h"

#include <cstring>

EOSError::EOSError(uint32_t code, const std::string& message) : Exception(message), code_(code) {}

std::string SysErrorMessage(uint32_t code)
{
    using namespace platform;
    switch (code) {
    case kErrorSuccess: return "The operation completed successfully.";
    case kErrorFileNotFound: return "The system cannot find the file specified.";
    case kErrorAccessDenied: return "Access is denied.";
    case kErrorInvalidData: return "The data is invalid.";
    case kErrorInvalidParameter: return "The parameter is incorrect.";
    case kErrorMoreData: return "More data is available.";
    case kErrorBadRegistryFile: return "The configuration registry database is corrupt.";
    // Example: code 32 gives "Unknown error (32).".
    default: return "Unknown error (" + std::to_string(code) + ").";
    }
}

void RaiseLastOSError(uint32_t code)
{
    throw EOSError(code, "System Error.  Code: " + std::to_string(code) + ".\n" +
                             SysErrorMessage(code));
}

EInOutError::EInOutError(int errorCode, const std::string& path)
    : Exception("I/O error " + std::to_string(errorCode) + ": " + std::strerror(errorCode) + ": " + path),
      code_(errorCode)
{
}
