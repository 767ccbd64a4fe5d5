// Mail templates: a subject and a body with placeholders for a registration's fields and
// its licence, the default one (the message the send button composes), and the folder of
// templates in the user's configuration.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/sysutils.h"

// A failure of the mail layer: a template, an address, a message or a setting that cannot
// be used. Sending failures are told per mail (TSmtpResult), not raised.
class EMailError : public Exception {
public:
    using Exception::Exception;
};

// The registration a mail is about, as UTF-8 text; an empty text stands for an empty or
// null field.
struct TMailRecord {
    std::string ProductID;
    std::string ProductName;
    std::string FirstName;
    std::string Surname;
    std::string EmailAddress;
    std::string RegKey;
};

// Gives the licence text of a registration, for the {Licence} placeholder. Raises
// EMailError (or any Exception) when it cannot.
using TLicenceTextFunction = std::function<std::string(const TMailRecord&)>;

// The placeholders a template may hold: {ProductID}, {ProductName}, {FirstName},
// {Surname}, {EmailAddress}, {RegKey} and {Licence}.
const std::vector<std::string>& MailPlaceholders();
inline constexpr const char* kLicencePlaceholder = "Licence";

struct TMailTemplate {
    // A name made of letters, digits, '-' and '_' (it names the template's file).
    std::string Name;
    // When set, the template that a registration of this product identifier gets unless
    // another one is asked for.
    std::string ProductID;
    std::string Subject;
    // Lines separated by "\n" or "\r\n".
    std::string Body;
};

inline constexpr const char* kDefaultTemplateName = "default";

// The default template: the registration message of the send button, eight lines.
TMailTemplate DefaultMailTemplate();

// A template's subject and body with every placeholder replaced by the record's value. A
// value's control characters (line breaks among them) become spaces, so a field never
// adds a line to the subject or the body. `licence` is asked only when the template holds
// {Licence}; without one such a template raises EMailError rather than send a mail with
// no licence in it. A brace that opens no known placeholder stays as it is.
struct TRenderedMail {
    std::string Subject;
    std::string Body;
};
TRenderedMail RenderTemplate(const TMailTemplate& mailTemplate, const TMailRecord& record,
                             const TLicenceTextFunction& licence);

// The {Name} placeholders of `text` that are not among MailPlaceholders(), for the editor.
std::vector<std::string> UnknownPlaceholders(std::string_view text);

// Whether `name` may name a template (1 to 64 letters, digits, '-' or '_').
bool IsValidTemplateName(std::string_view name);

// Where templates are kept. The default template is there even when it is not stored.
class TTemplateStore {
public:
    virtual ~TTemplateStore() = default;
    // Every template, the default first, then by name.
    std::vector<TMailTemplate> All() const;
    std::optional<TMailTemplate> Find(std::string_view name) const;
    // The template a registration gets: `name` when given (EMailError when there is no such
    // template), else the one whose ProductID is the record's, else the default.
    TMailTemplate For(const TMailRecord& record, std::string_view name = {}) const;
    // Stores the template (EMailError for a name IsValidTemplateName refuses).
    void Save(const TMailTemplate& mailTemplate) const;
    // Removes a stored template; the default comes back as it was made.
    void Remove(std::string_view name) const;

protected:
    // The stored templates, in any order, and their changes; names are valid ones.
    virtual std::vector<TMailTemplate> Stored() const = 0;
    virtual void Put(const TMailTemplate& mailTemplate) const = 0;
    virtual void Delete(const std::string& name) const = 0;
};

// The templates kept in a folder, one file NAME.template each: a "Subject: " line, an
// optional "Product: " line, an empty line, then the body, all UTF-8.
class TTemplateFolder : public TTemplateStore {
public:
    explicit TTemplateFolder(std::string folder);
    const std::string& Folder() const { return FFolder; }

protected:
    std::vector<TMailTemplate> Stored() const override;
    // Writes the template's file (the folder is made, open to its owner only, when missing).
    void Put(const TMailTemplate& mailTemplate) const override;
    void Delete(const std::string& name) const override;

private:
    std::string FFolder;
};

// A template as its file holds it, and back.
std::string TemplateFileText(const TMailTemplate& mailTemplate);
TMailTemplate ParseTemplateFile(std::string_view name, std::string_view text);
