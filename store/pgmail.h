// The mail's tables in the shared store, so that the team shares its templates and sees
// every send: quillmar_mail_templates and quillmar_mail_history in the schema public,
// created by init beside the registrations. Every statement names the schema, and every
// value travels as a parameter. Text is UTF-8 here.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct pg_conn;

struct TPgMailTemplate {
    std::string Name, ProductId, Subject, Body;
};

struct TPgMailSend {
    int64_t When = 0;  // seconds since 1970, UTC
    std::string Template, ProductId, Recipient;
    bool Sent = false;
    std::string Reply, MessageId;
};

class TPgMailStore {
public:
    // Connects as the registrations' store does (a libpq connection string or URI); raises
    // EStoreError when it cannot.
    explicit TPgMailStore(const std::string& connectionString);
    ~TPgMailStore();
    TPgMailStore(const TPgMailStore&) = delete;
    TPgMailStore& operator=(const TPgMailStore&) = delete;

    // Creates the tables when missing; true when something was created.
    bool Init();
    // Whether the tables are there (a store prepared before the mail was not init'ed again).
    bool Ready();

    std::vector<TPgMailTemplate> Templates();
    // Adds the template or replaces the one of its name.
    void SaveTemplate(const TPgMailTemplate& t);
    void RemoveTemplate(const std::string& name);

    void AppendSend(const TPgMailSend& send);
    // The sends to one registration (the address without regard to case), oldest first.
    std::vector<TPgMailSend> Sends(const std::string& productId, const std::string& recipient);

private:
    struct Result;
    Result Exec(const char* sql, const std::vector<std::string>& params);
    pg_conn* FConn = nullptr;
};
