// The command line of the order service: `Quillmar --store URI serve --secrets FILE
// [--listen HOST:PORT] [--products FILE] [--workers N]`.
#pragma once

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <optional>
#include <string>
#include <vector>

const std::vector<const QCommandLineOption*>& ServeOptions();
extern const char* const ServeSyntax;
extern const char* const ServeDescription;

// init's part for the order service: creates its tables in the shared store when missing.
std::string InitStoreOrders(const std::string& store);

// Runs the service on `store` with the options of `parser`; the program's exit status.
int RunServeCommand(const QCommandLineParser& parser, const std::optional<std::string>& store);
