#pragma once
// An in-memory Run key for tests: values with any type and byte count, a missing key, and a
// failure code injectable per operation.
#include "shell/run_key.h"

#include <map>
#include <optional>
#include <vector>

namespace velko::shell {

enum class RunKeyOp { open, create, query, read, set, remove };

class FakeRunKey final : public RunKey {
public:
    struct Value {
        RunValueType type = RunValueType::sz;
        std::u16string data;       // stored units
        std::uint32_t bytes = 0;   // reported byte count; may be odd or short of the data
    };

    bool key_exists = true;
    std::map<std::u16string, Value> values;
    std::map<RunKeyOp, RunKeyStatus> failures;
    int open_handles = 0;
    // Writes answer success but store nothing, as a value redirected elsewhere would look.
    bool drop_writes = false;

    // Stores text plus one terminating NUL, as the registry would for REG_SZ.
    void put_text(std::u16string_view name, std::u16string_view text,
                  RunValueType type = RunValueType::sz);

    RunKeyStatus open(std::uint32_t access) override;
    RunKeyStatus create(std::uint32_t access) override;
    RunKeyStatus query(std::u16string_view name, RunValueType& type, std::uint32_t& size) override;
    RunKeyStatus read(std::u16string_view name, char16_t* buffer, std::uint32_t& size) override;
    RunKeyStatus set(std::u16string_view name, RunValueType type, std::u16string_view data) override;
    RunKeyStatus remove(std::u16string_view name) override;
    void close() override;
    std::string system_message(RunKeyStatus code) const override;

private:
    std::optional<RunKeyStatus> failure(RunKeyOp op) const;
};

}  // namespace velko::shell
