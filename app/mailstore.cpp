/*
 * Opens the place where mail templates and the send history live. Without a shared store, that is
 * a template folder and a history file. With a shared store, two adapters map TTemplateStore and
 * TSendHistory calls onto one TPgMailStore connection that both hold, copying between the store's
 * row types and the mail types field by field. Unsent mails are kept in a local history file even
 * with a shared store.
 */
#include "app/mailstore.h"

#include "app/mailsettings.h"
#include "store/pgmail.h"
#include "store/registration.h"

namespace {

class TPgTemplates : public TTemplateStore {
public:
    explicit TPgTemplates(std::shared_ptr<TPgMailStore> store) : FStore(std::move(store)) {}

protected:
    std::vector<TMailTemplate> Stored() const override {
        std::vector<TMailTemplate> found;
        // Rows whose names IsValidTemplateName rejects are skipped, so they never reach the
        // template list.
        for (const TPgMailTemplate& t : FStore->Templates())
            if (IsValidTemplateName(t.Name)) found.push_back({t.Name, t.ProductId, t.Subject, t.Body});
        return found;
    }
    void Put(const TMailTemplate& t) const override { FStore->SaveTemplate({t.Name, t.ProductID, t.Subject, t.Body}); }
    void Delete(const std::string& name) const override { FStore->RemoveTemplate(name); }

private:
    std::shared_ptr<TPgMailStore> FStore;
};

class TPgSendHistory : public TSendHistory {
public:
    explicit TPgSendHistory(std::shared_ptr<TPgMailStore> store) : FStore(std::move(store)) {}
    void Append(const TSendRecord& r) override {
        FStore->AppendSend({r.When, r.Template, r.ProductID, r.Recipient, r.Sent, r.Reply, r.MessageId});
    }
    std::vector<TSendRecord> For(const std::string& productId, const std::string& recipient) override {
        std::vector<TSendRecord> found;
        // The recipient is trimmed first, so leading or trailing spaces in the given address do
        // not change which rows are asked for.
        for (const TPgMailSend& s : FStore->Sends(productId, Trim(recipient)))
            found.push_back({s.When, s.Template, s.ProductId, s.Recipient, s.Sent, s.Reply, s.MessageId});
        return found;
    }
    // A message is this operator's to send again: it stays on this computer.
    void KeepUnsent(const TComposedMail& mail) override { TFileSendHistory(MailHistoryFile("")).KeepUnsent(mail); }

private:
    std::shared_ptr<TPgMailStore> FStore;
};

}  // namespace

TMailPlace OpenMailPlace(const std::optional<std::string>& store, const std::string& dataFile) {
    TMailPlace place;
    if (!store) {
        place.Templates = std::make_unique<TTemplateFolder>(MailTemplates());
        const std::string file = MailHistoryFile(dataFile);
        place.History = std::make_unique<TFileSendHistory>(file);
        place.HistoryName = file;
        return place;
    }
    // The adapters share this one connection through shared_ptr, so it lives as long as either of
    // them does.
    auto connection = std::make_shared<TPgMailStore>(*store);
    if (!connection->Ready())
        throw EStoreSchemaError("The shared store holds no mail templates and history yet; prepare them with: "
                                "Quillmar --store URI init");
    place.Templates = std::make_unique<TPgTemplates>(connection);
    place.History = std::make_unique<TPgSendHistory>(connection);
    place.HistoryName = "the shared store";
    return place;
}

std::string InitStoreMail(const std::string& store) {
    TPgMailStore connection(store);
    // Init returns true when it created the tables and false when they were already there; each
    // case picks its message.
    return connection.Init() ? "Prepared the mail templates and history" : "The mail templates and history are ready already";
}
