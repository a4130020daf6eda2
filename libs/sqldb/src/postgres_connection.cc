// PostgreSQL connections over libpq, with text-format arguments and results.
#include <libpq-fe.h>
#include <poll.h>

#include <cctype>
#include <charconv>
#include <string>

#include <fmt/format.h>

#include "connections.h"
#include "result/try.h"

namespace sqldb::detail {
namespace {

// Type OIDs from the server's catalog (stable since they were assigned).
constexpr Oid bool_oid = 16;
constexpr Oid int8_oid = 20;
constexpr Oid int2_oid = 21;
constexpr Oid int4_oid = 23;
// Used only to declare arguments; text columns need no case of their own in column_value.
constexpr Oid text_oid = 25;
constexpr Oid oid_oid = 26;
constexpr Oid float4_oid = 700;
constexpr Oid float8_oid = 701;

struct ResultDeleter {
    void operator()(PGresult* result) const { PQclear(result); }
};
using Result = std::unique_ptr<PGresult, ResultDeleter>;

// libpq ends its messages with a newline, which would otherwise land in Error::message. A null
// pointer gives an empty string.
std::string trimmed(const char* text) {
    std::string s = text ? text : "";
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.pop_back();
    return s;
}

// "relation already exists, skipping" and the like are not the caller's business.
void ignore_notice(void*, const char*) {}

// Turns the server's text form into a Value by column type: "42" in an int4 column becomes the
// integer 42, while a numeric "1.50" stays text and so keeps its exact digits. Text that does not
// parse as its number type is also returned as it stands rather than as an error.
Value column_value(Oid type, std::string_view text) {
    switch (type) {
        case bool_oid: return std::int64_t{text == "t" ? 1 : 0};
        case int2_oid:
        case int4_oid:
        case int8_oid:
        case oid_oid: {
            std::int64_t n = 0;
            auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
            // The end check demands that the whole text was read; from_chars alone would accept
            // "12x" as 12.
            if (ec == std::errc() && end == text.data() + text.size()) return n;
            break;
        }
        case float4_oid:
        case float8_oid: {
            double d = 0;
            auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), d);
            if (ec == std::errc() && end == text.data() + text.size()) return d;
            break;
        }
        default: break;
    }
    return std::string(text);
}

// Owns the PGconn, hence no copying: a second owner would finish the same connection twice.
class PostgresConnection final : public Connection {
public:
    explicit PostgresConnection(PGconn* conn) : conn_(conn) {}
    PostgresConnection(const PostgresConnection&) = delete;
    PostgresConnection& operator=(const PostgresConnection&) = delete;
    ~PostgresConnection() override { PQfinish(conn_); }

    [[nodiscard]] Dialect dialect() const override { return Dialect::Postgres; }

    [[nodiscard]] std::expected<std::vector<Row>, Error> query(std::string_view sql,
                                                               std::span<const Arg> args) override {
        // The complete result is in memory once run() returns, and it must outlive the loops
        // below, because the pointers from PQfname and PQgetvalue belong to it.
        QLMR_TRY(result, run(sql, args));
        PGresult* res = result.get();
        const int row_count = PQntuples(res);
        const int column_count = PQnfields(res);
        auto names = std::make_shared<std::vector<std::string>>();
        std::vector<Oid> types;
        for (int c = 0; c < column_count; ++c) {
            names->emplace_back(PQfname(res, c));
            types.push_back(PQftype(res, c));
        }
        // All rows share this one list of names, so each row costs a reference count rather than a
        // copy of the strings.
        std::shared_ptr<const std::vector<std::string>> shared = std::move(names);
        std::vector<Row> rows;
        rows.reserve(static_cast<std::size_t>(row_count));
        for (int r = 0; r < row_count; ++r) {
            std::vector<Value> values;
            values.reserve(types.size());
            for (int c = 0; c < column_count; ++c) {
                // Has to be asked first: for a NULL, PQgetvalue returns an empty string, which
                // would look like an empty text.
                if (PQgetisnull(res, r, c)) {
                    values.emplace_back(Null{});
                } else {
                    std::string_view text(PQgetvalue(res, r, c), static_cast<std::size_t>(PQgetlength(res, r, c)));
                    values.push_back(column_value(types[static_cast<std::size_t>(c)], text));
                }
            }
            rows.emplace_back(shared, std::move(values));
        }
        return rows;
    }

    [[nodiscard]] std::expected<std::uint64_t, Error> execute(std::string_view sql,
                                                              std::span<const Arg> args) override {
        QLMR_TRY(result, run(sql, args));
        // The server answers COMMIT of a transaction broken by a failed statement with a
        // rollback, not an error; the caller must not take that for a commit.
        if (sql == "COMMIT" && std::string_view(PQcmdStatus(result.get())) == "ROLLBACK") {
            // Reached only when the statement text is exactly "COMMIT", the form
            // Transaction::commit() uses.
            return std::unexpected(
                make_error(ErrorKind::Statement, "the transaction was rolled back because a statement in it failed"));
        }
        // Empty for statements that change no rows (DDL, BEGIN).
        std::string_view count = PQcmdTuples(result.get());
        // Stays 0 when from_chars finds no digits. An UPDATE that changed three rows gives "3" and
        // so 3.
        std::uint64_t n = 0;
        std::from_chars(count.data(), count.data() + count.size(), n);
        return n;
    }

    // PQstatus reports only what libpq has already noticed, so a healthy status is followed by an
    // empty query that makes a real round trip. The good answer to it is PGRES_EMPTY_QUERY, not
    // PGRES_COMMAND_OK.
    [[nodiscard]] std::expected<void, Error> ping() override {
        if (PQstatus(conn_) != CONNECTION_OK) {
            return std::unexpected(make_error(ErrorKind::Connect, trimmed(PQerrorMessage(conn_))));
        }
        Result result(PQexec(conn_, ""));
        if (!result || PQresultStatus(result.get()) != PGRES_EMPTY_QUERY) {
            return std::unexpected(result ? error(result.get()) : connection_error());
        }
        return {};
    }

    // Between statements the server sends nothing unasked (nothing here listens), so anything
    // to read, or the end of the stream, means it has closed the connection or is closing it.
    [[nodiscard]] bool may_have_broken() const override {
        if (PQstatus(conn_) != CONNECTION_OK) return true;
        pollfd socket{.fd = PQsocket(conn_), .events = POLLIN, .revents = 0};
        // The zero time-out makes poll return at once, without a round trip. A poll error (-1)
        // also counts as possibly broken; a false alarm costs acquire() just one ping.
        return socket.fd < 0 || poll(&socket, 1, 0) != 0;
    }

    // Read from libpq's own state, without asking the server. A failed transaction (INERROR)
    // counts as open because it still needs a ROLLBACK. On a broken connection the status is
    // unknown and this returns false; may_have_broken() is the check that notices that case.
    [[nodiscard]] bool in_transaction() const override {
        const auto status = PQtransactionStatus(conn_);
        return status == PQTRANS_INTRANS || status == PQTRANS_INERROR;
    }

private:
    // Sends one statement with its arguments as text and returns the result only if it succeeded.
    // PQexecParams accepts a single statement per call, so several joined by semicolons fail.
    std::expected<Result, Error> run(std::string_view sql, std::span<const Arg> args) {
        const std::string text(sql);  // libpq wants it NUL-terminated
        // Sized up front and not grown afterwards: a reallocation would move the strings and leave
        // the pointers in values dangling.
        std::vector<std::string> storage(args.size());
        // A null pointer is how libpq marks an SQL NULL, so a Null argument needs no branch in the
        // loop.
        std::vector<const char*> values(args.size(), nullptr);
        std::vector<Oid> types(args.size(), 0);  // 0: the server infers the type of a NULL
        for (std::size_t i = 0; i < args.size(); ++i) {
            if (const auto* n = std::get_if<std::int64_t>(&args[i])) {
                storage[i] = fmt::format("{}", *n);
                types[i] = int8_oid;
                values[i] = storage[i].c_str();
            } else if (const auto* s = std::get_if<std::string_view>(&args[i])) {
                // Text-format arguments end at the first NUL, so the rest would be lost unseen.
                if (s->find('\0') != std::string_view::npos) {
                    return std::unexpected(
                        make_error(ErrorKind::Statement, "a text argument contains a NUL character"));
                }
                storage[i] = std::string(*s);
                // Declared as text, the argument is not inferred from its place in the statement;
                // using it as a uuid, for example, takes a cast such as $1::uuid.
                types[i] = text_oid;
                values[i] = storage[i].c_str();
            }
        }
        // The null lengths and formats mean that every argument is NUL-terminated text, and the
        // final 0 asks for text results, which column_value relies on.
        Result result(PQexecParams(conn_, text.c_str(), static_cast<int>(args.size()), types.data(), values.data(),
                                   nullptr, nullptr, 0));
        if (!result) return std::unexpected(connection_error());
        switch (PQresultStatus(result.get())) {
            case PGRES_COMMAND_OK:
            case PGRES_TUPLES_OK:
            case PGRES_EMPTY_QUERY: return result;
            default: return std::unexpected(error(result.get()));
        }
    }

    // For failures that leave no PGresult to read the details from, so the message comes from the
    // connection.
    [[nodiscard]] Error connection_error() const {
        return make_error(ErrorKind::Statement, trimmed(PQerrorMessage(conn_)));
    }

    // Copies what it needs out of the result, which the caller frees afterwards. A duplicate key,
    // SQLSTATE 23505, yields kind Constraint with the name of the violated constraint; a code not
    // matched below keeps the kind Statement.
    [[nodiscard]] Error error(const PGresult* result) const {
        const char* primary = PQresultErrorField(result, PG_DIAG_MESSAGE_PRIMARY);
        Error e = primary && *primary ? make_error(ErrorKind::Statement, primary) : connection_error();
        if (const char* state = PQresultErrorField(result, PG_DIAG_SQLSTATE)) e.sqlstate = state;
        if (const char* name = PQresultErrorField(result, PG_DIAG_CONSTRAINT_NAME)) e.constraint = name;
        // Class 23 is "integrity constraint violation".
        if (e.sqlstate.starts_with("23")) e.kind = ErrorKind::Constraint;
        if (e.sqlstate == "53100") e.kind = ErrorKind::DiskFull;
        if (e.sqlstate == "25006") e.kind = ErrorKind::ReadOnly;
        if (e.sqlstate == "58030") e.kind = ErrorKind::DiskFailing;
        return e;
    }

    // Not null: open_postgres constructs this class only around a connection that was established.
    PGconn* conn_;
};

}  // namespace

// Blocks until the connection is made or has failed. A failed attempt still returns a PGconn,
// which holds the error message and has to be finished.
std::expected<std::unique_ptr<Connection>, Error> open_postgres(const PostgresAddress& address) {
    PGconn* conn = PQconnectdb(address.conninfo.c_str());
    if (!conn) return std::unexpected(make_error(ErrorKind::Connect, "out of memory opening a database connection"));
    if (PQstatus(conn) != CONNECTION_OK) {
        // The message belongs to conn, so it is copied before PQfinish frees it.
        Error e = make_error(ErrorKind::Connect, trimmed(PQerrorMessage(conn)));
        PQfinish(conn);
        return std::unexpected(std::move(e));
    }
    // Without this, libpq's default processor prints server notices to stderr.
    PQsetNoticeProcessor(conn, ignore_notice, nullptr);
    return std::make_unique<PostgresConnection>(conn);
}

}  // namespace sqldb::detail
