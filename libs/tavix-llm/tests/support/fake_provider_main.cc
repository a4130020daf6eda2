// The fake provider as a process of its own, for tests that drive the program from outside
// (the window tests):
//
//   tavix-fake-provider --script answers.json --port-file port.txt [--log requests.jsonl]
//
// The script: {"routes": [{"method": "GET", "path": "/v1/models", "responses": [ANSWER, ...]}]}
// with each ANSWER {"status": 200, "headers": {"Content-Type": "..."}, and one of "body" (text),
// "sse" (a list of data payloads) or "pieces" ([{"bytes": "...", "delayMs": 10}]), and
// optionally "headDelayMs", "cut", "hang"}. Within a route the answers are given in order and
// the last repeats. A route may also hold "byLabel": [{"label": "...", "responses": [ANSWER, ...]}]:
// a request whose body contains a label gets that label's answers instead (the first label
// found, in the order listed), so each item of a run can have its own reply. A top-level
// "replyDelayMs" delays every answer's head by that much. A top-level "faults": {"seed": 7,
// "tooManyRequests": 0.1, "serverError": 0.1, "cut": 0.1} puts random faults in place of the
// answers, with those chances per request (FaultMix). The port is written to the port file
// once the server listens; with --log, each request is appended as one JSON line {method, path,
// query, headers, body, inFlight}, where inFlight counts the requests being answered when it
// arrived, itself included (the largest is the most the program had open at once), and "fault"
// follows for a request that got one ("429", "500" or "cut"). Runs until SIGTERM or SIGINT.
#include <signal.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "tavix_llm_testing/fake_provider.h"

namespace {

using nlohmann::ordered_json;
using tavix::llm::testing::FakeProvider;
using tavix::llm::testing::Piece;
using tavix::llm::testing::ScriptedResponse;

ScriptedResponse read_answer(const ordered_json& a) {
    ScriptedResponse r;
    if (a.contains("sse")) r = FakeProvider::sse(a.at("sse").get<std::vector<std::string>>());
    r.status = a.value("status", 200);
    if (a.contains("headers")) {
        for (const auto& [name, value] : a.at("headers").items())
            r.headers.emplace_back(name, value.get<std::string>());
    }
    if (a.contains("body")) r.body.push_back(Piece{a.at("body").get<std::string>()});
    if (a.contains("pieces")) {
        for (const auto& p : a.at("pieces")) {
            r.body.push_back(Piece{p.value("bytes", ""), std::chrono::milliseconds(p.value("delayMs", 0))});
        }
    }
    r.head_delay = std::chrono::milliseconds(a.value("headDelayMs", 0));
    r.cut = a.value("cut", false);
    r.hang = a.value("hang", false);
    return r;
}

}  // namespace

int main(int argc, char** argv) {
    std::string script_path, port_path, log_path;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string_view flag = argv[i];
        if (flag == "--script") script_path = argv[i + 1];
        if (flag == "--port-file") port_path = argv[i + 1];
        if (flag == "--log") log_path = argv[i + 1];
    }
    if (script_path.empty() || port_path.empty()) {
        std::cerr << "usage: tavix-fake-provider --script FILE --port-file FILE [--log FILE]\n";
        return 2;
    }
    // Blocked before any thread starts, so that only sigwait below receives them.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGTERM);
    sigaddset(&stop_signals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

    ordered_json script;
    try {
        std::ifstream in(script_path);
        script = ordered_json::parse(in);
    } catch (const std::exception& e) {
        std::cerr << "the script could not be read: " << e.what() << "\n";
        return 2;
    }
    FakeProvider fake;
    try {
        for (const auto& route : script.at("routes")) {
            std::vector<ScriptedResponse> answers;
            for (const auto& a : route.value("responses", ordered_json::array())) answers.push_back(read_answer(a));
            const auto method = route.at("method").get<std::string>();
            const auto path = route.at("path").get<std::string>();
            fake.script(method, path, answers);
            for (const auto& labelled : route.value("byLabel", ordered_json::array())) {
                std::vector<ScriptedResponse> own;
                for (const auto& a : labelled.at("responses")) own.push_back(read_answer(a));
                fake.script_for(method, path, labelled.at("label").get<std::string>(), own);
            }
        }
        fake.set_reply_delay(std::chrono::milliseconds(script.value("replyDelayMs", 0)));
        if (script.contains("faults")) {
            const auto& f = script.at("faults");
            fake.set_faults({.seed = f.value("seed", std::uint64_t{0}),
                             .too_many_requests = f.value("tooManyRequests", 0.0),
                             .server_error = f.value("serverError", 0.0),
                             .cut = f.value("cut", 0.0)});
        }
    } catch (const std::exception& e) {
        std::cerr << "the script is not of the expected shape: " << e.what() << "\n";
        return 2;
    }

    std::jthread logger;
    if (!log_path.empty()) {
        logger = std::jthread([&fake, log_path](std::stop_token stop) {
            std::size_t written = 0;
            while (!stop.stop_requested()) {
                if (!fake.wait_for_requests(written + 1, std::chrono::milliseconds(100))) continue;
                const auto all = fake.requests();
                std::ofstream out(log_path, std::ios::app);
                for (; written < all.size(); ++written) {
                    const auto& r = all[written];
                    ordered_json headers = ordered_json::object();
                    for (const auto& [name, value] : r.headers) headers[name] = value;
                    ordered_json line{{"method", r.method}, {"path", r.path}, {"query", r.query},
                                      {"headers", headers}, {"body", r.body}, {"inFlight", r.in_flight}};
                    if (!r.fault.empty()) line["fault"] = r.fault;
                    out << line.dump(-1, ' ', false, ordered_json::error_handler_t::replace) << "\n";
                }
            }
        });
    }
    {
        // Written whole, then renamed, so a reader never sees half a number.
        const std::string partial = port_path + ".partial";
        std::ofstream(partial) << fake.port() << "\n";
        std::rename(partial.c_str(), port_path.c_str());
    }
    int received = 0;
    sigwait(&stop_signals, &received);
    return 0;
}
