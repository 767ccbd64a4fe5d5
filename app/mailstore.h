// Where the mail's templates and history live: in the shared store's own tables when the
// registrations are in a shared store (so the team shares them), else the templates in the
// user's configuration folder and the history beside the data file.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "mail/history.h"
#include "mail/template.h"

struct TMailPlace {
    std::unique_ptr<TTemplateStore> Templates;
    std::unique_ptr<TSendHistory> History;
    // Where the history is, for messages: a file, or the shared store.
    std::string HistoryName;
};

// The place for a shared store (its connection string) or else for the data file. A shared
// store without the mail's tables raises EStoreError naming the init command.
TMailPlace OpenMailPlace(const std::optional<std::string>& store, const std::string& dataFile);

// init's part for the mail: creates the mail's tables in the shared store when missing and
// tells what it did.
std::string InitStoreMail(const std::string& store);
