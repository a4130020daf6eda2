/*
 * Turns two views of the same data, the soak's own record and the program's answers, into lines of
 * text that compare as sets. Model::facts writes the lines from the record, while shown_facts
 * gathers them command by command through the reading it is given. The format strings of the two
 * must match character for character, so a change to one needs the same change in the other. Once
 * list_matters has answered, a missing answer drops its lines or falls back to a default rather
 * than ending the reading.
 */
#include "soak/soak_model.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

namespace qlmr::soak {

// The matter goes first and id is still compared afterwards, so id must not refer to the key held
// in matters. Workflows stay, as they carry no matter.
void Model::forget_matter(const std::string& id) {
    matters.erase(id);
    std::erase_if(tables, [&](const auto& t) { return t.second.matter == id; });
    std::erase_if(drafts, [&](const auto& d) { return d.second.matter == id; });
}

// The set makes the order of entries irrelevant, but columns and sections are joined in their
// stored order, so a reordering inside a table or draft does show as a difference.
std::set<std::string> Model::facts() const {
    std::set<std::string> out;
    for (const auto& [id, m] : matters) {
        out.insert(fmt::format("matter {} title={} client={} status={}", id, m.title, m.client,
                               m.closed ? "closed" : "active"));
        for (const auto& d : m.documents) {
            // The bool prints as true or false, as does the null check on the other side.
            out.insert(fmt::format("document {} of {} extracted={}", d, id, m.extracted.contains(d)));
        }
        out.insert(fmt::format("chat of {} turns={}", id, m.chat_turns));
    }
    for (const auto& [id, t] : tables) {
        out.insert(fmt::format("table {} of {} name={} columns={}", id, t.matter, t.name, fmt::join(t.columns, ",")));
    }
    for (const auto& [id, w] : workflows) {
        out.insert(fmt::format("workflow {} name={} body={} columns={}", id, w.name, w.body, w.columns));
    }
    for (const auto& [id, d] : drafts) {
        // A section s1 without text gives "s1:Title:Brief:-", and with the text X it gives
        // "s1:Title:Brief:X".
        std::vector<std::string> sections;
        for (const auto& s : d.sections) {
            sections.push_back(fmt::format("{}:{}:{}:{}", s.id, s.title, s.brief, s.text.value_or("-")));
        }
        out.insert(fmt::format("draft {} of {} title={} brief={} sections={}", id, d.matter, d.title,
                               d.brief.value_or("-"), fmt::join(sections, "|")));
    }
    return out;
}

// The result refers into object, or to one shared null that outlives every call, so object must
// stay alive while the result is used.
const jsonio::Value& member(const jsonio::Value& object, std::string_view key) {
    static const jsonio::Value null;
    const jsonio::Value* found = jsonio::first_member(object, key);
    return found != nullptr ? *found : null;
}

// The kind is checked before the text is read, so a number or null under the key also gives the
// empty string.
std::string text_of(const jsonio::Value& object, std::string_view key) {
    const jsonio::Value& v = member(object, key);
    return v.kind() == jsonio::Value::Kind::String ? v.text() : std::string();
}

// Walks from the list of matters down to what each one holds. With no list the set is empty,
// workflows included; a matter whose own reading fails loses all its lines, so the comparison
// shows them as missing.
std::set<std::string> shown_facts(const Read& reading) {
    std::set<std::string> out;
    auto matters = reading("list_matters", "{}");
    if (!matters) return out;
    for (const auto& listed : matters->items()) {
        const std::string id = text_of(member(listed, "matter"), "id");
        auto got = reading("get_matter", fmt::format(R"({{"matterId":"{}"}})", id));
        if (!got) continue;
        // A reference into got, which therefore has to live to the end of this pass.
        const jsonio::Value& m = member(*got, "matter");
        out.insert(fmt::format("matter {} title={} client={} status={}", id, text_of(m, "title"), text_of(m, "client"),
                               text_of(m, "status")));
        auto documents = reading("list_documents", fmt::format(R"({{"matterId":"{}"}})", id));
        // Without an answer the loop runs over an empty vector and adds no lines.
        for (const auto& d : documents ? documents->items() : std::vector<jsonio::Value>{}) {
            out.insert(fmt::format("document {} of {} extracted={}", text_of(d, "id"), id,
                                   jsonio::first_member(d, "extraction") != nullptr));
        }
        auto thread = reading("get_chat_thread", fmt::format(R"({{"matterId":"{}"}})", id));
        // Counts every item of the thread, which matches chat_turns counting messages and replies
        // alike; no answer counts as 0.
        out.insert(fmt::format("chat of {} turns={}", id, thread ? thread->items().size() : 0));
        auto tables = reading("list_tables", fmt::format(R"({{"matterId":"{}"}})", id));
        for (const auto& t : tables ? tables->items() : std::vector<jsonio::Value>{}) {
            std::vector<std::string> columns;
            for (const auto& c : member(t, "columns").items()) columns.push_back(text_of(c, "id"));
            out.insert(fmt::format("table {} of {} name={} columns={}", text_of(t, "id"), id, text_of(t, "name"),
                                   fmt::join(columns, ",")));
        }
        auto drafts = reading("list_drafts", fmt::format(R"({{"matterId":"{}"}})", id));
        for (const auto& d : drafts ? drafts->items() : std::vector<jsonio::Value>{}) {
            const std::string draft = text_of(d, "id");
            std::map<std::string, std::string> texts;
            // The texts come from the draft's view and the section order from the draft itself, so
            // they are joined by section id. A section in any state but done stays out of the map
            // and shows "-", like a model section without text.
            if (auto view = reading("get_draft_view", fmt::format(R"({{"draftId":"{}"}})", draft))) {
                for (const auto& c : member(*view, "sectionsContent").items()) {
                    if (text_of(c, "state") == "done") texts[text_of(c, "sectionId")] = text_of(c, "text");
                }
            }
            std::vector<std::string> sections;
            for (const auto& s : member(d, "sections").items()) {
                const std::string section = text_of(s, "id");
                sections.push_back(fmt::format("{}:{}:{}:{}", section, text_of(s, "title"), text_of(s, "brief"),
                                               texts.contains(section) ? texts[section] : "-"));
            }
            // Tested by kind instead of through text_of, so that an absent brief gives "-" while
            // an empty one stays empty, as value_or does in the model.
            const jsonio::Value& brief = member(d, "brief");
            out.insert(fmt::format("draft {} of {} title={} brief={} sections={}", draft, id, text_of(d, "title"),
                                   brief.kind() == jsonio::Value::Kind::String ? brief.text() : "-",
                                   fmt::join(sections, "|")));
        }
    }
    // Workflows belong to no matter, so they are read once, outside the loop; only the number of
    // their columns is compared.
    if (auto workflows = reading("list_workflows", "{}")) {
        for (const auto& w : workflows->items()) {
            out.insert(fmt::format("workflow {} name={} body={} columns={}", text_of(w, "id"), text_of(w, "name"),
                                   text_of(w, "body"), member(w, "columns").items().size()));
        }
    }
    return out;
}

}  // namespace qlmr::soak
