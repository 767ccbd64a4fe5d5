/*
 * Turns mail templates into rendered mail and keeps them as files. ForEachPlaceholder finds each
 * {Name} in a text, and Fill swaps it for a record field, with control characters made spaces, or
 * for the licence text, which is asked for only when some placeholder needs it. TTemplateStore
 * adds ordering, the built-in default and lookup by name or product on top of a subclass's Stored,
 * Put and Delete. TTemplateFolder keeps one NAME.template file per template, written by
 * TemplateFileText and read back by ParseTemplateFile.
 */
#include "mail/template.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

#include "base/files.h"
#include "base/textfiles.h"

namespace {

const char* const kTemplateSuffix = ".template";

// The record's value for a placeholder name; null for a name that is none.
const std::string* FieldValue(const TMailRecord& record, std::string_view name) {
    // Licence is not a record field, so Fill handles it separately; that way it can keep its line
    // breaks in the body.
    if (name == "ProductID") return &record.ProductID;
    if (name == "ProductName") return &record.ProductName;
    if (name == "FirstName") return &record.FirstName;
    if (name == "Surname") return &record.Surname;
    if (name == "EmailAddress") return &record.EmailAddress;
    if (name == "RegKey") return &record.RegKey;
    return nullptr;
}

// A field's value on one line: control characters become spaces.
std::string OneLine(std::string_view value) {
    // Bytes 0x00 to 0x1F and 0x7F become spaces. The unsigned cast keeps bytes 0x80 and up, so
    // UTF-8 sequences pass unchanged.
    std::string out(value);
    for (char& c : out)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
    return out;
}

bool IsNameChar(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

// Calls `visit(name, begin, end)` for each "{Name}" in `text` whose name is made of name
// characters; `end` is one past the closing brace.
template <typename F>
void ForEachPlaceholder(std::string_view text, F&& visit) {
    // The search resumes one past each '{'. In "{{Name}" the first brace fails because '{' is not
    // a name character, and the second brace then matches.
    for (size_t open = text.find('{'); open != std::string_view::npos; open = text.find('{', open + 1)) {
        size_t close = open + 1;
        while (close < text.size() && IsNameChar(text[close])) ++close;
        // The last test refuses "{}". A brace with no closing '}' before the text ends is skipped.
        if (close < text.size() && text[close] == '}' && close > open + 1)
            visit(text.substr(open + 1, close - open - 1), open, close + 1);
    }
}

bool UsesLicence(std::string_view text) {
    bool uses = false;
    ForEachPlaceholder(text, [&](std::string_view name, size_t, size_t) { uses |= name == kLicencePlaceholder; });
    return uses;
}

// `copied` marks how much of `text` is already in `out`. An unknown name returns before anything
// is appended, so its braces are copied as they stand with the next stretch. For "Hi {FirstName}!"
// the placeholder spans 3 to 14: out becomes "Hi " plus the name, copied becomes 14, and "!" is
// appended last.
std::string Fill(std::string_view text, const TMailRecord& record, const std::string& licence, bool oneLine) {
    std::string out;
    size_t copied = 0;
    ForEachPlaceholder(text, [&](std::string_view name, size_t begin, size_t end) {
        std::string value;
        if (const std::string* field = FieldValue(record, name)) value = OneLine(*field);
        else if (name == kLicencePlaceholder) value = oneLine ? OneLine(licence) : licence;
        else return;
        out.append(text.substr(copied, begin - copied));
        out += value;
        copied = end;
    });
    out.append(text.substr(copied));
    return out;
}

std::string TemplatePath(const std::string& folder, std::string_view name) {
    return folder + "/" + std::string(name) + kTemplateSuffix;
}

void RequireName(std::string_view name) {
    if (!IsValidTemplateName(name))
        throw EMailError("A template's name is made of 1 to 64 letters, digits, '-' or '_': " + std::string(name));
}

}  // namespace

const std::vector<std::string>& MailPlaceholders() {
    static const std::vector<std::string> names = {"ProductID", "ProductName", "FirstName", "Surname",
                                                   "EmailAddress", "RegKey", kLicencePlaceholder};
    return names;
}

TMailTemplate DefaultMailTemplate() {
    TMailTemplate t;
    t.Name = kDefaultTemplateName;
    t.Subject = "Your Registration Details";
    t.Body =
        "Hi {FirstName},\n"
        "\n"
        "Your Registration Details are as follows:\n"
        "\n"
        "Product ID : {ProductID}\n"
        "Registration Key : {RegKey}\n"
        "\n"
        "Thank you for registering your software\n";
    return t;
}

TRenderedMail RenderTemplate(const TMailTemplate& mailTemplate, const TMailRecord& record,
                             const TLicenceTextFunction& licence) {
    std::string licenceText;
    // A template without {Licence} renders even with an empty function. The licence is made once
    // and shared by subject and body.
    if (UsesLicence(mailTemplate.Subject) || UsesLicence(mailTemplate.Body)) {
        if (!licence)
            throw EMailError("The template " + mailTemplate.Name +
                             " holds the licence, and no licence can be made here; nothing was sent");
        licenceText = licence(record);
    }
    return {Fill(mailTemplate.Subject, record, licenceText, true), Fill(mailTemplate.Body, record, licenceText, false)};
}

std::vector<std::string> UnknownPlaceholders(std::string_view text) {
    std::vector<std::string> unknown;
    const auto& known = MailPlaceholders();
    // Names are kept once each, in the order they first appear.
    ForEachPlaceholder(text, [&](std::string_view name, size_t, size_t) {
        if (std::find(known.begin(), known.end(), name) == known.end() &&
            std::find(unknown.begin(), unknown.end(), name) == unknown.end())
            unknown.emplace_back(name);
    });
    return unknown;
}

bool IsValidTemplateName(std::string_view name) {
    if (name.empty() || name.size() > 64) return false;
    return std::all_of(name.begin(), name.end(), [](char c) { return IsNameChar(c) || c == '-'; });
}

std::string TemplateFileText(const TMailTemplate& t) {
    // A line break in the subject or product would end its header line early; the empty line that
    // follows ends the headers. The body is stored with "\n" line ends only.
    std::string text = "Subject: " + OneLine(t.Subject) + "\n";
    if (!t.ProductID.empty()) text += "Product: " + OneLine(t.ProductID) + "\n";
    text += "\n";
    for (char c : t.Body)
        if (c != '\r') text += c;
    return text;
}

TMailTemplate ParseTemplateFile(std::string_view name, std::string_view text) {
    TMailTemplate t;
    t.Name = std::string(name);
    size_t pos = 0;
    // Header lines are read up to the first empty line, and the text after it is the body. A file
    // with no empty line has an empty body, and pos may then pass the end, which the check below
    // allows for.
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(pos, end - pos);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        pos = end + 1;
        if (line.empty()) break;
        // substr(8) drops "Subject:" or "Product:", both eight characters long.
        if (line.starts_with("Subject:")) t.Subject = Trim(line.substr(8));
        else if (line.starts_with("Product:")) t.ProductID = Trim(line.substr(8));
        else throw EMailError("The template " + t.Name + " has a line before its body that is neither Subject: nor Product:");
    }
    if (pos < text.size()) t.Body = std::string(text.substr(pos));
    return t;
}

// Example: stored "b", "default" and "a" sort to a, b, default, and the stored default then moves
// to the front, giving default, a, b. Without a stored one, the built-in default is put first.
std::vector<TMailTemplate> TTemplateStore::All() const {
    std::vector<TMailTemplate> found = Stored();
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.Name < b.Name; });
    const auto stored = std::find_if(found.begin(), found.end(), [](const auto& t) { return t.Name == kDefaultTemplateName; });
    TMailTemplate first = stored == found.end() ? DefaultMailTemplate() : *stored;
    if (stored != found.end()) found.erase(stored);
    found.insert(found.begin(), std::move(first));
    return found;
}

std::optional<TMailTemplate> TTemplateStore::Find(std::string_view name) const {
    for (TMailTemplate& t : All())
        if (t.Name == name) return std::move(t);
    return std::nullopt;
}

TMailTemplate TTemplateStore::For(const TMailRecord& record, std::string_view name) const {
    const std::vector<TMailTemplate> all = All();
    if (!name.empty()) {
        for (const TMailTemplate& t : all)
            if (t.Name == name) return t;
        throw EMailError("There is no mail template " + std::string(name));
    }
    // The check on an empty record ProductID keeps such a record from matching a template that
    // sets no product. Among matches, the first by name wins. front() is always the default.
    if (!record.ProductID.empty())
        for (const TMailTemplate& t : all)
            if (t.ProductID == record.ProductID) return t;
    return all.front();
}

void TTemplateStore::Save(const TMailTemplate& mailTemplate) const {
    RequireName(mailTemplate.Name);
    Put(mailTemplate);
}

void TTemplateStore::Remove(std::string_view name) const {
    // A valid name holds no '/' or '.', so the path it gives stays inside the folder.
    RequireName(name);
    Delete(std::string(name));
}

TTemplateFolder::TTemplateFolder(std::string folder) : FFolder(std::move(folder)) {}

std::vector<TMailTemplate> TTemplateFolder::Stored() const {
    std::vector<TMailTemplate> found;
    std::error_code error;
    // The error_code form turns a missing folder into an empty list rather than an exception.
    for (const auto& entry : std::filesystem::directory_iterator(FFolder, error)) {
        const std::string file = entry.path().filename().string();
        if (!file.ends_with(kTemplateSuffix)) continue;
        const std::string name = file.substr(0, file.size() - std::string_view(kTemplateSuffix).size());
        struct stat st {};
        // stat follows links, and only regular files with valid names are read. A file with a bad
        // header line raises EMailError here, and so from All, Find and For.
        if (!IsValidTemplateName(name) || ::stat(entry.path().c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        found.push_back(ParseTemplateFile(name, ReadWholeFile(entry.path().string())));
    }
    return found;
}

void TTemplateFolder::Put(const TMailTemplate& mailTemplate) const {
    std::error_code error;
    // create_directories returns true only when it made the folder, so only a new folder gets mode
    // 0700; an existing one keeps its mode.
    if (std::filesystem::create_directories(FFolder, error)) ::chmod(FFolder.c_str(), 0700);
    WriteFileAtomically(TemplatePath(FFolder, mailTemplate.Name), TemplateFileText(mailTemplate));
}

void TTemplateFolder::Delete(const std::string& name) const {
    std::error_code error;
    // Removing a file that does not exist sets no error, so removing an unstored template passes
    // quietly.
    std::filesystem::remove(TemplatePath(FFolder, name), error);
    if (error) throw EMailError("The template " + name + " cannot be removed: " + error.message());
}
