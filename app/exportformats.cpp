/*
 * Picks an export format from a command-line name or a file name, and writes registrations in it.
 * CSV and TSV go to the delimited writer with a comma or a tab. JSON is built here as an indented
 * array of objects.
 */
#include "app/exportformats.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "base/sysutils.h"
#include "exchange/export.h"

std::optional<TExportFormat> ExportFormatByName(std::string_view name) {
    if (name == "csv") return efCsv;
    if (name == "tsv") return efTsv;
    if (name == "json") return efJson;
    return std::nullopt;
}

TExportFormat ExportFormatForFileName(std::string_view fileName) {
    // Looking for '.' and '/' together keeps a dot in a folder name from counting. For
    // "out.d/list" the last hit is '/', so CSV applies. For "list.JSON" the extension, lowered,
    // gives JSON.
    const size_t dot = fileName.find_last_of("./");
    if (dot == std::string_view::npos || fileName[dot] != '.') return efCsv;
    const std::string extension = LowerCase(fileName.substr(dot + 1));
    if (extension == "json") return efJson;
    if (extension == "tsv" || extension == "tab" || extension == "txt") return efTsv;
    return efCsv;
}

std::string ExportText(const std::vector<TRegistrationValues>& registrations, TExportFormat format, bool exact) {
    if (format != efJson) return RegistrationsAsDelimitedText(registrations, format == efTsv ? '\t' : ',', exact);
    QJsonArray array;
    for (const TRegistrationValues& registration : registrations) {
        QJsonObject object;
        // Each value is keyed by the field name at the same index, so a registration's values must
        // follow kRegistrationFieldNames' order.
        for (size_t i = 0; i < registration.size(); ++i)
            object.insert(QLatin1String(kRegistrationFieldNames[i]),
                          QString::fromStdString(registration[i]));
        array.append(object);
    }
    return QJsonDocument(array).toJson(QJsonDocument::Indented).toStdString();
}
