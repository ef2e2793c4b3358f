/*
 * Maps an error kind to its log name through a switch without a default label, so a compiler can
 * warn when a new kind has no case.
 */
#include "core/Errors.h"

QString errorKindName(ErrorKind kind)
{
    switch (kind) {
    case ErrorKind::General:
        break;
    case ErrorKind::Conversion:
        return QStringLiteral("EConvertError");
    case ErrorKind::Xml:
        return QStringLiteral("EXmlError");
    case ErrorKind::Json:
        return QStringLiteral("EJsonError");
    case ErrorKind::Transport:
        return QStringLiteral("ETransportError");
    case ErrorKind::LoginBlocked:
        return QStringLiteral("ELoginBlocked");
    case ErrorKind::Unsupported:
        return QStringLiteral("EUnsupported");
    case ErrorKind::CertificateUntrusted:
        return QStringLiteral("ECertificateUntrusted");
    case ErrorKind::PasswordNeeded:
        return QStringLiteral("EPasswordNeeded");
    case ErrorKind::Sqlite:
        return QStringLiteral("ESQLiteError");
    case ErrorKind::Ini:
        return QStringLiteral("EIniError");
    case ErrorKind::FileMissing:
        return QStringLiteral("EFileNotFound");
    case ErrorKind::File:
        return QStringLiteral("EInOutError");
    case ErrorKind::Lock:
        return QStringLiteral("ELockError");
    }
    // General breaks out of the switch to reach this line, and so does a number cast to ErrorKind
    // that matches no case. Every input therefore gives a non-empty name.
    return QStringLiteral("Exception");
}
