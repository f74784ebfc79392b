// The sub-commands of korva-store. Each gets the store and the arguments
// after its name, writes results to standard output and messages to
// standard error, and returns the exit status (store/store_tool.h).
#pragma once

#include <string>
#include <vector>

namespace korva {

class LocalStore;

using ToolArguments = std::vector<std::string>;

int storeToolFind(LocalStore& store, const ToolArguments& arguments);
int storeToolDelete(LocalStore& store, const ToolArguments& arguments);
int storeToolCompact(LocalStore& store, const ToolArguments& arguments);
int storeToolVerify(LocalStore& store, const ToolArguments& arguments);

// Writes "korva-store: <message>" and the usage text to standard error;
// returns kToolUsage.
int storeToolUsageError(const std::string& message);
// Writes "korva-store: <message>" to standard error; returns kToolFailed.
int storeToolFailure(const std::string& message);

}  // namespace korva
