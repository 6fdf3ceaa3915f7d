// init: gathering the answers and writing a new server folder's files.
#include "init_command.hpp"

#include <fmt/format.h>
#include <fmt/ostream.h>
#include <chrono>
#include <iostream>

#include "console_prompt.hpp"
#include "velmora/core/try.hpp"
#include "velmora/platform/atomic_file.hpp"
#include "velmora/platform/file.hpp"
#include "velmora/platform/process.hpp"
#include "velmora/platform/socket.hpp"
#include "velmora/platform/terminal.hpp"
#include "velmora/server/update/release_layout.hpp"
#include "velmora/server_files/eula.hpp"
#include "velmora/server_files/user_lists.hpp"
#include "velmora/server_launch/engine_discovery.hpp"
#include "velmora/server_launch/prepared_files.hpp"
#include "velmora/server_launch/quoted_text.hpp"
#include "velmora/server_launch/settings_import.hpp"
#include "velmora/server_launch/settings_properties.hpp"
#include "velmora/server_launch/settings_template.hpp"

namespace velmora::server::cli {

namespace {

namespace fs = std::filesystem;
using server_launch::Settings;

core::Error error(std::string text) {
    return core::Error(std::move(text));
}

// Compares without regard to case, for ASCII letters only. `word` must be in lower case, as only
// `text` is folded: "TRUE" matches "true", since 'T' is 84 and 84 + 32 is 't'.
bool same_word(std::string_view text, std::string_view word) {
    if (text.size() != word.size()) return false;
    for (std::size_t i = 0; i < word.size(); ++i) {
        const char c = text[i];
        if ((c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c) != word[i]) return false;
    }
    return true;
}

// The usual yes and no words in any case; anything else is refused rather than read as no,
// so init never reports what it did not do.
std::expected<bool, core::Error> flag_value(const char* name, std::string_view text) {
    for (const std::string_view yes : {"true", "yes", "on", "1"})
        if (same_word(text, yes)) return true;
    for (const std::string_view no : {"false", "no", "off", "0"})
        if (same_word(text, no)) return false;
    return std::unexpected(
        error(fmt::format("{} is {}: use true or false", name, server_launch::quote_text(text))));
}

// Unset, empty or not valid text counts as not given.
std::optional<std::string> given(const EnvLookup& env, const char* name) {
    auto value = env(name);
    if (!value || value->empty()) return std::nullopt;
    return value;
}

// Flushed each time, so a notice is on the screen before init goes on to a step that may take
// long, such as a player lookup.
void print(std::ostream& out, std::string_view text) {
    out << text;
    out.flush();
}

// Turns a lookup without a result into an error. The online text names both causes because the
// lookup tells a missing account and a silent service apart in no way.
std::expected<server_files::ResolvedProfile, core::Error> lookup_player_or_error(
    InitIo& io, std::string_view name, bool online) {
    if (auto profile = io.lookup(name, online)) return *profile;
    if (online)
        return std::unexpected(
            error(fmt::format("That player does not exist (no Minecraft account is named {}, or "
                              "the services didn't answer)",
                              name)));
    return std::unexpected(error("That player does not exist"));
}

std::string join(const std::vector<std::string>& names) {
    std::string text;
    for (const auto& name : names) {
        if (!text.empty()) text += ", ";
        text += name;
    }
    return text;
}

// Tells the user what the server would start with, and only tells: a missing program or missing
// game files are printed and init goes on, as both can be supplied later. Each step needs the one
// before, hence the early returns.
void report_game(const Settings& settings, const fs::path& dir, std::ostream& out) {
    const auto layout = update::ReleaseLayout::detect();
    const auto root = layout ? std::optional<fs::path>(layout->root) : std::nullopt;
    auto program = server_launch::find_game_program(settings, dir, root);
    if (!program) {
        print(out, program.error().message + "\n");
        return;
    }
    print(out, fmt::format("Game: {}\n", program->string()));
    if (auto starts = server_launch::check_game_starts(*program); !starts)
        print(out, fmt::format("Warning: {}\n", starts.error()));
    auto files = server_launch::find_resources(settings, dir, *program);
    if (!files) {
        print(out, files.error().message + "\n");
        return;
    }
    print(out, fmt::format("Game files: {}\n", files->string()));
    if (auto checked = server_launch::check_prepared_files(*files); !checked)
        print(out, fmt::format("Warning: {}\n", checked.error()));
}

}  // namespace

// One leading plus is allowed, then digits only: no blanks, no minus sign. Checking the limit
// after each digit also keeps the sum from overflowing: the value before a step is at most 65535,
// so the next is at most 655359. "65536" is refused at its last digit, "+25565" gives 25565.
std::optional<std::uint16_t> parse_port_number(std::string_view text) {
    if (!text.empty() && text[0] == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint32_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::uint32_t>(c - '0');
        if (value > 65535) return std::nullopt;
    }
    return static_cast<std::uint16_t>(value);
}

// Commas and spaces both separate, and empty pieces are dropped: "Ann, Bob" gives "Ann", then an
// empty piece between comma and space, then "Bob". Names are kept in order and repeated ones are
// not removed.
std::vector<std::string> split_player_names(std::string_view text) {
    std::vector<std::string> names;
    std::size_t start = 0;
    // With "Ann," the start comes to 4, equal to the size; `substr` allows that and gives an empty
    // piece, and the missing separator then ends the loop.
    while (start <= text.size()) {
        const auto end = text.find_first_of(", ", start);
        const auto piece = text.substr(
            start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (!piece.empty()) names.emplace_back(piece);
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return names;
}

// The environment is read first and the arguments after it, so an argument replaces the variable
// of the same meaning. What neither gives stays unset, and `run_init` then asks or keeps the
// imported setting. The first bad value ends the parse, even a variable that an argument would
// have replaced.
std::expected<InitOptions, core::Error> parse_init_options(std::span<const std::string> args,
                                                           const EnvLookup& env) {
    InitOptions options;
    if (auto v = given(env, "VELMORA_EULA")) {
        VELMORA_TRY_ASSIGN(options.eula, flag_value("VELMORA_EULA", *v));
    }
    options.world = given(env, "VELMORA_WORLD");
    options.seed = given(env, "VELMORA_SEED");
    options.op = given(env, "VELMORA_OP");
    if (auto v = given(env, "VELMORA_PORT")) {
        // A value that is given but can't be read is an error; left unset, it would look as if no
        // port had been asked for.
        options.port = parse_port_number(*v);
        if (!options.port)
            return std::unexpected(error(fmt::format("VELMORA_PORT is {}: use a port number",
                                                     server_launch::quote_text(*v))));
    }
    if (auto v = given(env, "VELMORA_WHITELIST")) {
        VELMORA_TRY_ASSIGN(options.whitelist, flag_value("VELMORA_WHITELIST", *v));
    }
    if (auto v = given(env, "VELMORA_ONLINE")) {
        VELMORA_TRY_ASSIGN(options.online, flag_value("VELMORA_ONLINE", *v));
    }
    // Players are the exception to the replacing: each `--player` adds to this list, so names from
    // the variable come first, and the first name matters for the operator question.
    if (auto v = given(env, "VELMORA_PLAYERS")) options.players = split_player_names(*v);

    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // Takes the next argument and moves `i` on to it, so the loop doesn't read it again as an
        // option. Whatever stands there is the value, even if it begins with a dash: `--seed -5`
        // gives the seed "-5".
        auto value = [&]() -> std::expected<std::string, core::Error> {
            if (i + 1 >= args.size())
                return std::unexpected(error(fmt::format("{} needs a value", arg)));
            return args[++i];
        };
        if (arg == "--eula") {
            options.eula = true;
        } else if (arg == "--yes" || arg == "-y") {
            options.yes = true;
        } else if (arg == "--whitelist") {
            options.whitelist = true;
        } else if (arg == "--no-whitelist") {
            options.whitelist = false;
        } else if (arg == "--offline") {
            // There is only a switch for off; without it `online` stays unset and the settings'
            // own value holds.
            options.online = false;
        } else if (arg == "--player" || arg == "--world" || arg == "--seed" || arg == "--op" ||
                   arg == "--port") {
            // One place asks for the value of all five options. The last branch below takes
            // whatever isn't named before it as the port, so an option added to the outer
            // condition needs its own branch ahead of that one.
            VELMORA_TRY_ASSIGN(auto v, value());
            if (arg == "--player")
                options.players.push_back(std::move(v));
            else if (arg == "--world")
                options.world = std::move(v);
            else if (arg == "--seed")
                options.seed = std::move(v);
            else if (arg == "--op")
                options.op = std::move(v);
            else if (!(options.port = parse_port_number(v)))
                return std::unexpected(error("--port needs a number from 1 to 65535"));
        } else {
            return std::unexpected(error(fmt::format("init: unknown option {}", arg)));
        }
    }
    return options;
}

// Runs in an order that allows a second try: server.toml, whose presence means "set up", is
// written last. A failure at an earlier step, such as an unknown player or a refused EULA, leaves
// it missing, and init can be run again. Files written on the way, such as eula.txt, stay and are
// read again then.
std::expected<void, core::Error> run_init(const fs::path& dir, const InitOptions& options,
                                          InitIo& io) {
    std::ostream& out = io.out;
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) return std::unexpected(core::file_error(dir, ec));
    const fs::path toml_path = dir / "server.toml";
    const auto already = [&] {
        return error(
            fmt::format("{} already exists: this server is set up. Edit it, or start the server "
                        "with `velmora-server run`",
                        toml_path.string()));
    };
    // The entry itself is looked at, not what a link leads to, so even a server.toml link with a
    // missing goal counts as present.
    if (fs::symlink_status(toml_path, ec).type() != fs::file_type::not_found)
        return std::unexpected(already());

    // With `--yes` or without a terminal, each question below takes its default without printing
    // or waiting. The EULA is left out of that: its answer must come from the option or from a
    // person.
    const bool interactive = !options.yes && io.terminal;
    Settings settings;

    const fs::path properties_path = dir / "server.properties";
    // Imported values become the defaults of the questions that follow, so pressing Enter keeps
    // the old server's world, port and the rest.
    if (fs::exists(properties_path, ec)) {
        auto document = server_launch::read_properties_file(properties_path);
        if (!document) return std::unexpected(error(document.error().message));
        auto imported = Settings::from_server_properties(*document);
        if (!imported) return std::unexpected(error(imported.error().message));
        settings = std::move(*imported);
        // The original stays where it is as well; this is a copy beside it. Since server.toml is
        // not written yet, a repeated init imports again and replaces the copy.
        const fs::path copy = dir / "server.properties.imported";
        auto bytes = platform::read_whole_file(properties_path);
        if (!bytes) return std::unexpected(error(core::system_error_text(bytes.error())));
        // Both hold the RCON and management secrets: owner-only, like the files we make. An
        // earlier copy's mode would carry over to the new one, so it is narrowed too.
        if (auto written =
                platform::write_file_atomically(copy, *bytes, platform::owner_only_permissions);
            !written)
            return std::unexpected(error(core::system_error_text(written.error())));
        // Narrows the original as well as the copy. A failure here stops init, since going on
        // would leave secrets readable by others.
        for (const auto& secret_file : {properties_path, copy}) {
            fs::permissions(secret_file, platform::owner_only_permissions, ec);
            if (ec) return std::unexpected(error(core::file_error(secret_file, ec).message));
        }
        print(out,
              fmt::format(
                  "Imported server.properties into server.toml (the original is kept as {}).\n",
                  copy.string()));
    }

    const fs::path eula_path = dir / "eula.txt";
    auto agreed_before = server_files::read_eula(eula_path);
    // A file that is missing or can't be read counts as not agreed, so the question is asked
    // rather than init failing on it. An earlier yes is not asked about again.
    if (!agreed_before || !*agreed_before) {
        print(out, fmt::format(
                       "Minecraft's End User License Agreement applies to running a server: {}\n",
                       server_files::eula_address));
        bool agreed = options.eula;
        if (!agreed && interactive)
            agreed = prompt_yes_no(io.in, out, true, "Do you agree to it?", false);
        // The file is written for either answer, with the time of it. After a no the write's
        // result is ignored: init ends in an error in any case, and that error tells the user what
        // to do.
        const auto text = server_files::eula_file_text(io.now_millis(), agreed);
        if (agreed) {
            if (auto written = platform::write_file_atomically(eula_path, text); !written)
                return std::unexpected(error(core::system_error_text(written.error())));
        } else {
            (void)platform::write_file_atomically(eula_path, text);
            return std::unexpected(
                error("the server can't run until you agree to the EULA: run init again and answer "
                      "yes, or pass --eula"));
        }
    }

    // An option given is used without a question; otherwise the default shown is the imported name
    // or the built-in one.
    settings.world.name =
        options.world ? *options.world
                      : prompt_line(io.in, out, interactive, "World name", settings.world.name);

    // A world that has its level.dat is already generated, so a new seed could not change it;
    // neither the question nor a given seed applies then. This needs the world name, which is why
    // that is settled first.
    if (fs::exists(dir / settings.world.name / "level.dat", ec)) {
        print(out, fmt::format("Using the existing world in {}.\n", settings.world.name));
    } else {
        settings.world.seed =
            options.seed ? *options.seed
                         : prompt_line(io.in, out, interactive, "Seed (empty for a random one)",
                                       settings.world.seed);
    }

    if (options.port) {
        settings.server.port = *options.port;
    } else {
        // The answer is text, and so is the default, so without a terminal the current port makes
        // the trip through a string and back: 25565, "25565", 25565.
        const auto answer =
            prompt_line(io.in, out, interactive, "Port", std::to_string(settings.server.port));
        const auto port = parse_port_number(answer);
        if (!port) return std::unexpected(error("the port must be a number from 1 to 65535"));
        settings.server.port = *port;
    }

    // Writes the settings out as text and reads them back, so the answers pass the same checks as
    // a server.toml read from disk. Done before the player lists are touched, so a refused value
    // leaves them unchanged.
    auto checked = Settings::parse(server_launch::write_server_toml(settings));
    if (!checked) return std::unexpected(error(checked.error().message));
    settings = std::move(*checked);

    // Only tries the port: a failed bind gives a warning and init goes on, as the port may be free
    // by the time the server starts.
    if (auto any = platform::SocketAddress::from_literal("0.0.0.0", settings.server.port)) {
        if (!platform::Listener::bind(*any))
            print(out, fmt::format("Port {} is in use right now: stop what uses it, or change "
                                   "server.port in server.toml.\n",
                                   settings.server.port));
    }

    // Without the option the value from the import or the built-in default stays; this is never
    // asked.
    if (options.online) settings.server.online_mode = *options.online;
    settings.server.whitelist =
        options.whitelist
            ? *options.whitelist
            : prompt_yes_no(io.in, out, interactive, "Only let in players you list (whitelist)?",
                            settings.server.whitelist);

    // Names given as options are used even with the whitelist off. The question comes only when
    // there are none and the whitelist is on, as an empty list would then let nobody in. Without a
    // terminal its default is no names.
    std::vector<std::string> players = options.players;
    if (players.empty() && settings.server.whitelist)
        players = split_player_names(prompt_line(
            io.in, out, interactive, "Players to let in (names, separated by commas)", ""));

    std::optional<std::string> op = options.op;
    // Set when the operator came from the question's default and no one saw the question; the user
    // is then told about it further down.
    bool op_by_default = false;
    // Needs at least one player, and offers the first: with "Ann" and "Bob" the question is about
    // Ann. An operator given as an option skips it.
    if (!op && !players.empty()) {
        if (prompt_yes_no(io.in, out, interactive,
                          fmt::format("Make {} an operator?", players.front()), true)) {
            op = players.front();
            op_by_default = !interactive;
        }
    }

    // Worked out from the settings and the folder once both are settled; it is stored with the
    // operator's entry in ops.json.
    const std::int32_t level = server_launch::effective_op_permission_level(settings, dir);
    const bool online = settings.server.online_mode;

    // The list is loaded before names are added, so entries already in the file are kept. A file
    // that can't be read stops init instead of being replaced.
    if (!players.empty()) {
        server_files::WhitelistList whitelist(dir / std::string(server_files::whitelist_file_name));
        if (auto loaded = whitelist.load(); !loaded)
            return std::unexpected(
                error(fmt::format("whitelist.json: {}; fix it or move it away, then run init again",
                                  loaded.error().message)));
        for (const auto& name : players) {
            // The lookup follows the online mode chosen above, which is why that had to be settled
            // first. The name stored is the profile's, not the one typed.
            VELMORA_TRY_ASSIGN(auto profile, lookup_player_or_error(io, name, online));
            VELMORA_TRY(whitelist.add({profile.uuid, profile.name}));
        }
        print(out, fmt::format("Whitelisted: {}\n", join(players)));
    }

    // The operator is looked up separately, since the option may name someone who isn't among the
    // players. Such a player is not added to the whitelist here.
    if (op) {
        server_files::OpList ops(dir / std::string(server_files::ops_file_name));
        if (auto loaded = ops.load(); !loaded)
            return std::unexpected(
                error(fmt::format("ops.json: {}; fix it or move it away, then run init again",
                                  loaded.error().message)));
        VELMORA_TRY_ASSIGN(auto profile, lookup_player_or_error(io, *op, online));
        VELMORA_TRY(ops.add({profile.uuid, profile.name, level, false}));
        print(out, fmt::format("Operator: {}\n", *op));
        if (op_by_default)
            print(out, fmt::format("({} is an operator because --yes takes the default answers, "
                                   "and that question's "
                                   "is yes; remove {} from ops.json to undo it.)\n",
                                   *op, *op));
    }

    // Comes before the write, so that warnings about the game stand above the closing line that
    // tells how to start.
    report_game(settings, dir, out);

    // The presence check at the top is long past, with questions and lookups in between. Another
    // init may have finished meanwhile; its file is then kept, and the user gets the same message
    // as from that first check.
    if (auto written = server_launch::write_new_server_toml(
            toml_path, server_launch::write_server_toml(settings));
        !written) {
        if (written.error() == std::errc::file_exists) return std::unexpected(already());
        return std::unexpected(error(core::system_error_text(written.error())));
    }
    print(out, fmt::format("Wrote {}. Start the server with: velmora-server run --dir {}\n",
                           toml_path.string(), dir.string()));
    // Judged by the final settings, so it also appears when the import, not an option, turned
    // online mode off.
    if (!settings.server.online_mode)
        print(out,
              "Note: online mode is off, so anyone can join under any name: keep the whitelist on, "
              "or play on a LAN or "
              "a tailnet.\n");
    return {};
}

std::expected<int, core::Error> init_command(const fs::path& dir,
                                             std::span<const std::string> args) {
    // The environment reaches the parser as a function, so `parse_init_options` itself never
    // touches the process's variables.
    VELMORA_TRY_ASSIGN(auto options, parse_init_options(args, [](const std::string& name) {
                           return platform::get_env(name);
                       }));
    // Binds `run_init` to the real console, player lookup and wall clock. The time is in
    // milliseconds since the epoch and goes into eula.txt.
    InitIo io{std::cin, std::cout, platform::stdin_is_terminal(), server_files::lookup_profile, [] {
                  return std::chrono::duration_cast<std::chrono::milliseconds>(
                             platform::Clock::system().wall_now().time_since_epoch())
                      .count();
              }};
    VELMORA_TRY(run_init(dir, options, io));
    return 0;
}

}  // namespace velmora::server::cli
