// What the soak was told by the program's answers, kept to compare with what the program shows
// later: both are turned into the same lines of fact, one per matter, document, table,
// workflow and draft.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "jsonio/value.h"

namespace qlmr::soak {

struct Matter {
    std::string title, client;
    bool closed = false;
    bool trusted = false;
    std::set<std::string> files = {};  // attached file names
    std::set<std::string> documents = {};
    std::set<std::string> extracted = {};
    std::size_t chat_turns = 0;  // the lawyer's messages and the replies
};
struct Table {
    std::string matter, name;
    std::vector<std::string> columns;
};
struct Workflow {
    std::string name, body;
    std::size_t columns = 0;
};
struct Section {
    std::string id, title, brief;
    std::optional<std::string> text;  // none until written, and again once the section is edited
};
struct Draft {
    std::string matter, title;
    std::optional<std::string> brief;
    std::vector<Section> sections;
};

struct Model {
    std::map<std::string, Matter> matters;
    std::map<std::string, Table> tables;
    std::map<std::string, Workflow> workflows;
    std::map<std::string, Draft> drafts;

    // A deleted matter takes its tables and drafts with it.
    void forget_matter(const std::string& id);
    [[nodiscard]] std::set<std::string> facts() const;
};

// A reading through the program: a command and its arguments, the answer or none.
using Read = std::function<std::optional<jsonio::Value>(std::string_view command, const std::string& args)>;

// What the program shows, as the model's lines of fact.
[[nodiscard]] std::set<std::string> shown_facts(const Read& reading);

// The member of that key, or null.
[[nodiscard]] const jsonio::Value& member(const jsonio::Value& object, std::string_view key);
// The string member of that key, or "".
[[nodiscard]] std::string text_of(const jsonio::Value& object, std::string_view key);

}  // namespace qlmr::soak
