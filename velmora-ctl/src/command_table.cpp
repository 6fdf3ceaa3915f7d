// The command table: every command of velmora-ctl, in table order, with its help texts,
// typed arguments and, for status and hello, the reply members it documents.
#include "velmora/ctl/commands.hpp"

namespace velmora::ctl::commands {
namespace {

// clang-format off
// The arguments many commands share.
constexpr ArgSpec block_x = {ArgKind::integer, {}, "x", "X coordinate", true, false};
// Each ArgSpec is filled by position: the kind, the allowed words (empty unless the kind is
// choice), the name, the help text, whether it must be given, and whether it is written as an
// option with two dashes instead of by its place. The two flags at the end are both bool, so
// swapping them still compiles and turns a required word into an optional option.
constexpr ArgSpec block_y = {ArgKind::integer, {}, "y", "Y coordinate", true, false};
constexpr ArgSpec block_z = {ArgKind::integer, {}, "z", "Z coordinate", true, false};
// Points take fractions where block positions take whole numbers, so goto and tp can name a spot
// inside a block while break and place name the block itself. click-at and scroll-at reuse x and y
// for screen positions, so a change to these help texts shows up there too.
constexpr ArgSpec point_x = {ArgKind::number, {}, "x", "X coordinate", true, false};
constexpr ArgSpec point_y = {ArgKind::number, {}, "y", "Y coordinate", true, false};
constexpr ArgSpec point_z = {ArgKind::number, {}, "z", "Z coordinate", true, false};
// The two corners of a box, shared by light, blocks and fill. The texts say first and second, not
// lowest and highest, and nothing in the table demands an order between them.
constexpr ArgSpec corner_x1 = {ArgKind::integer, {}, "x1", "first corner X", true, false};
constexpr ArgSpec corner_y1 = {ArgKind::integer, {}, "y1", "first corner Y", true, false};
constexpr ArgSpec corner_z1 = {ArgKind::integer, {}, "z1", "first corner Z", true, false};
constexpr ArgSpec corner_x2 = {ArgKind::integer, {}, "x2", "second corner X", true, false};
constexpr ArgSpec corner_y2 = {ArgKind::integer, {}, "y2", "second corner Y", true, false};
constexpr ArgSpec corner_z2 = {ArgKind::integer, {}, "z2", "second corner Z", true, false};
// An ID that may be a word, used by click, set, effect and enchant. The string kind is what lets
// effect clear fit the same argument as an effect's ID.
constexpr ArgSpec entity_id = {ArgKind::string, {}, "id", "entity id", true, false};
// The same name and text as entity_id but a whole number, for look-at-entity, hunt and
// interact-entity. The last two are carried out by functions that take the ID as a std::int64_t,
// so a word would have nothing to turn into.
constexpr ArgSpec entity_number = {ArgKind::integer, {}, "id", "entity id", true, false};
constexpr ArgSpec over_option = {ArgKind::number, {}, "over", "seconds to turn over", false, true};
// Shared by wait-for, goto, break and hunt, and a number so that fractions such as 2.5 are
// possible. record-replay does not use it: that row declares its own timeout as an integer.
constexpr ArgSpec timeout_option = {ArgKind::number, {}, "timeout", "seconds to wait at most", false, true};
// A sequence number to read on from. wait-for takes it as well as the two log commands, which lets
// a caller name the point in the event log from which a wait counts.
constexpr ArgSpec since_option = {ArgKind::integer, {}, "since", "first event sequence number to return", false, true};
constexpr ArgSpec limit_option = {ArgKind::integer, {}, "limit", "most events to return", false, true};
// Shared by move, place and interact. As a boolean option it has no value of its own: its presence
// is the whole message.
constexpr ArgSpec sneak_option = {ArgKind::boolean, {}, "sneak", "sneak while doing it", false, true};
// The six sides of a block, shared by look-at-block and interact so that both accept the same
// words. Both use it for an optional argument, so a command without a face is still complete.
constexpr std::string_view block_faces[] = {"down", "up", "north", "south", "west", "east"};

// The number in a rowN name is the entry's place in rows below, counted from 0, and the number
// after choices is the argument's place in that row's arguments: row1_choices2 belongs to the
// third argument of wait-for. The compiler does not check this, so inserting a row in the middle
// puts the names after it out of step until they are renumbered. For launch every argument is an
// optional option; the extra words meant for the game have no entry here.
constexpr ArgSpec row0_args[] = {
    {ArgKind::string, {}, "world", "the world's name", false, true},
    {ArgKind::string, {}, "seed", "the world seed", false, true},
    {ArgKind::boolean, {}, "creative", "creative mode", false, true},
    {ArgKind::string, {}, "version", "the launcher version tag", false, true},
    {ArgKind::string, {}, "game", "the engine program to start", false, true},
    {ArgKind::boolean, {}, "wait", "wait until the world is ready", false, true},
    {ArgKind::boolean, {}, "offscreen", "render without a window", false, true},
    {ArgKind::boolean, {}, "headless", "run without rendering", false, true}};
// Examples are full command lines as typed in a shell, program name included. Read against the
// arguments above, this one gives world = Test, seed = 1 and wait, and leaves the other five out.
constexpr std::string_view row0_examples[] = {"velmora-ctl launch --world Test --seed 1 --wait"};
// The five conditions share one argument array, so the table cannot say which of them need a
// value. That is why value is optional there: loaded stands alone, while the usage line gives a
// word after each of the other four.
constexpr std::string_view row1_choices2[] = {"screen", "widget", "loaded", "chat", "event"};
// Options may stand before positional arguments in an array, since they are found by name. Among
// the positional ones order matters: condition comes first and value second, so wait-for chat
// hello there has condition = chat and the rest as the value. The value is of kind text, which in
// this table is the last positional argument wherever it occurs.
constexpr ArgSpec row1_args[] = {
    timeout_option,
    since_option,
    {ArgKind::choice, row1_choices2, "condition", "what to wait for", true, false},
    {ArgKind::text, {}, "value", "the value", false, false}};
// events needs no argument, and input-log takes the same two options plus its own origin filter.
// Both refer to the shared entries, so the wording cannot drift apart between them.
constexpr ArgSpec row2_args[] = {since_option, limit_option};
constexpr std::string_view row3_choices2[] = {"user", "agent", "game"};
constexpr ArgSpec row3_args[] = {
    since_option,
    limit_option,
    {ArgKind::choice, row3_choices2, "origin", "whose input", false, true}};
// The seconds may be left out, but wait_ready takes a plain double, so whoever calls it has to
// supply a value for the bare command.
constexpr ArgSpec row4_args[] = {
    {ArgKind::number, {}, "seconds", "seconds", false, false}};
// These entries describe the options, while the logs function receives the words themselves and
// not parsed values. A new option therefore needs a change in both places.
constexpr ArgSpec row5_args[] = {
    {ArgKind::integer, {}, "lines", "how many lines from the end", false, true},
    {ArgKind::boolean, {}, "crash", "the newest crash report instead", false, true}};
constexpr std::string_view row5_examples[] = {"velmora-ctl logs --lines 50", "velmora-ctl logs --crash"};
constexpr std::string_view row6_examples[] = {"velmora-ctl status"};
constexpr std::string_view row7_examples[] = {"velmora-ctl hello"};
constexpr std::string_view row8_examples[] = {"velmora-ctl memory"};
constexpr std::string_view row9_examples[] = {"velmora-ctl worlds"};
// The folder is a single word and the name is text, so the folder has to come first: a text
// argument ahead of it would leave no clear point where the name ends.
constexpr ArgSpec row10_args[] = {
    {ArgKind::string, {}, "folder", "the world's folder", true, false},
    {ArgKind::text, {}, "name", "name", true, false}};
constexpr ArgSpec row11_args[] = {
    {ArgKind::string, {}, "folder", "the world's folder", true, false}};
// confirm is the one argument in the table that is both required and an option. world-delete Test
// is therefore incomplete by its own description, and only world-delete Test --confirm has the
// full shape, which keeps a deletion from being one short word away.
constexpr ArgSpec row12_args[] = {
    {ArgKind::string, {}, "folder", "the world's folder", true, false},
    {ArgKind::boolean, {}, "confirm", "confirm the deletion", true, true}};
// A choice with a single word, so the third argument of open is either creative or absent. It is
// written as a bare word here, while launch spells the same idea as the option --creative.
constexpr std::string_view row13_choices2[] = {"creative"};
// Here the seed is an integer and comes by position, whereas launch takes it as a string option.
// In open Test 42 creative the three words fill world, seed and mode in that order.
constexpr ArgSpec row13_args[] = {
    {ArgKind::string, {}, "world", "the world's name", true, false},
    {ArgKind::integer, {}, "seed", "the world seed", false, false},
    {ArgKind::choice, row13_choices2, "mode", "the mode", false, false}};
constexpr std::string_view row14_examples[] = {"velmora-ctl save"};
constexpr std::string_view row15_examples[] = {"velmora-ctl quit"};
constexpr std::string_view row16_examples[] = {"velmora-ctl screenshot shot.png"};
constexpr std::string_view row17_examples[] = {"velmora-ctl state"};
constexpr std::string_view row18_examples[] = {"velmora-ctl looking-at"};
// Both filters are optional and positional, so a type is written after a radius: entities 16 cow
// gives radius = 16 and type = cow. The radius may be a fraction here, while find-block takes a
// whole number.
constexpr ArgSpec row19_args[] = {
    {ArgKind::number, {}, "radius", "radius in blocks", false, false},
    {ArgKind::string, {}, "type", "entity kind", false, false}};
constexpr ArgSpec row20_args[] = {block_x, block_y, block_z};
// One array serves both light and blocks, which take the same box. An argument added here appears
// in both commands at once.
constexpr ArgSpec box_args[] = {corner_x1, corner_y1, corner_z1, corner_x2, corner_y2, corner_z2};
// The block comes first because it is required and the radius is not. Throughout the table no
// required positional argument follows an optional one, as otherwise a missing word would shift
// the meaning of the words after it.
constexpr ArgSpec row23_args[] = {
    {ArgKind::string, {}, "block", "block id", true, false},
    {ArgKind::integer, {}, "radius", "radius in blocks", false, false}};
constexpr std::string_view row24_examples[] = {"velmora-ctl inventory"};
constexpr std::string_view row25_examples[] = {"velmora-ctl screen"};
// The count is optional, so the bare command is valid; the table does not state how many messages
// that returns.
constexpr ArgSpec row26_args[] = {
    {ArgKind::integer, {}, "n", "how many", false, false}};
constexpr std::string_view row27_examples[] = {"velmora-ctl menu"};
constexpr std::string_view row28_examples[] = {"velmora-ctl narration"};
constexpr std::string_view row29_choices0[] = {"forward", "back", "left", "right"};
// Direction and seconds are both required, so a walk always has a stated length. The three options
// are independent flags and may be combined: move forward 2 --sprint --jump gives direction =
// forward, seconds = 2, sprint and jump.
constexpr ArgSpec row29_args[] = {
    {ArgKind::choice, row29_choices0, "direction", "which way", true, false},
    {ArgKind::number, {}, "seconds", "seconds", true, false},
    {ArgKind::boolean, {}, "sprint", "sprint", false, true},
    sneak_option,
    {ArgKind::boolean, {}, "jump", "jump while walking", false, true}};
// The target is a point and not a block, and near widens it from an exact spot to a distance
// around it. The remaining options change how the walk is done or when it gives up, and none of
// them is required.
constexpr ArgSpec row30_args[] = {
    point_x,
    point_y,
    point_z,
    {ArgKind::number, {}, "near", "stop within this many blocks", false, true},
    {ArgKind::boolean, {}, "sprint", "sprint", false, true},
    {ArgKind::boolean, {}, "direct", "walk straight without path finding", false, true},
    timeout_option};
// Traced through the arguments, x = 10, y = 64, z = -20 and near = 2. The single dash of -20
// belongs to a negative number and does not start an option, which has two.
constexpr std::string_view row30_examples[] = {"velmora-ctl goto 10 64 -20 --near 2"};
constexpr std::string_view row31_examples[] = {"velmora-ctl jump"};
// These are absolute angles; turn takes changes to the current ones instead. The d in front of the
// names there is what tells the two argument lists apart in help texts.
constexpr ArgSpec row32_args[] = {
    {ArgKind::number, {}, "yaw", "yaw in degrees", true, false},
    {ArgKind::number, {}, "pitch", "pitch in degrees", true, false}};
// Both changes are required, so turning sideways only still needs a 0 for the pitch: turn 90 0
// gives dyaw = 90 and dpitch = 0.
constexpr ArgSpec row33_args[] = {
    {ArgKind::number, {}, "dyaw", "yaw change in degrees", true, false},
    {ArgKind::number, {}, "dpitch", "pitch change in degrees", true, false},
    over_option};
constexpr ArgSpec row34_args[] = {
    {ArgKind::number, {}, "dx", "pixels right", true, false},
    {ArgKind::number, {}, "dy", "pixels down", true, false}};
// This covers the plain point form of look-at. The block and entity forms in its usage line have
// rows of their own, look-at-block and look-at-entity, because one flat argument list cannot hold
// three shapes with different types.
constexpr ArgSpec row35_args[] = {point_x, point_y, point_z, over_option};
// Block coordinates are whole numbers here although look-at takes fractions, because the crosshair
// is aimed at a block and, if given, one of its faces. The face sits after the coordinates so that
// leaving it out does not move them.
constexpr ArgSpec row36_args[] = {
    block_x,
    block_y,
    block_z,
    {ArgKind::choice, block_faces, "face", "the block face", false, false},
    over_option};
// The words fill x = 10, y = 64, z = -20 and face = up. With no --over, the row's one option is
// absent.
constexpr std::string_view row36_examples[] = {"velmora-ctl look-at-block 10 64 -20 up"};
constexpr ArgSpec row37_args[] = {entity_number, over_option};
constexpr ArgSpec row38_args[] = {point_x, point_y, point_z};
// A string and not a number, so that the word stop fits in the place of an ID, as the usage line
// allows. It is optional, so emote alone is a valid command too.
constexpr ArgSpec row39_args[] = {
    {ArgKind::string, {}, "id", "entity id", false, false}};
constexpr ArgSpec row40_args[] = {block_x, block_y, block_z, timeout_option};
// The item is an option and not a fourth word, which leaves the three coordinates as the whole
// positional part. Without it the command is about the block already held.
constexpr ArgSpec row41_args[] = {
    block_x,
    block_y,
    block_z,
    {ArgKind::string, {}, "item", "item id", false, true},
    sneak_option};
// The same coordinates and face as look-at-block, but with sneak in place of over. The face list
// is shared, so both commands accept the same six words.
constexpr ArgSpec row42_args[] = {
    block_x,
    block_y,
    block_z,
    {ArgKind::choice, block_faces, "face", "the block face", false, false},
    sneak_option};
// The value is a length of time, not a flag: use-item --hold 1.5 gives hold = 1.5, and without the
// option the item is simply used.
constexpr ArgSpec row43_args[] = {
    {ArgKind::number, {}, "hold", "seconds to hold use", false, true}};
// Written out instead of using entity_number, because that entry is required. Here a missing ID
// has a meaning: the attack goes to what is under the crosshair.
constexpr ArgSpec row44_args[] = {
    {ArgKind::integer, {}, "id", "entity id", false, false}};
// A string although it is called slot, because the usage line accepts either a slot or an item, so
// both 3 and an item's name have to pass.
constexpr ArgSpec row45_args[] = {
    {ArgKind::string, {}, "slot", "the slot", true, false}};
// A boolean that is not an option is a bare word: it is written drop all, without dashes, and its
// absence means false. click-slot, click, lan, summon, bench and stats have arguments of the same
// form.
constexpr ArgSpec row46_args[] = {
    {ArgKind::boolean, {}, "all", "the whole stack", false, false}};
// Only the ID is required. The hunt function takes its limit as a plain double, so the caller has
// to supply a value when --timeout is not given.
constexpr ArgSpec row47_args[] = {entity_number, timeout_option};
// The radius may be left out, and the row's summary promises 8 blocks in that case. That number is
// only text here, so a change to the real default has to be repeated in the summary.
constexpr ArgSpec row48_args[] = {
    {ArgKind::number, {}, "radius", "radius in blocks", false, false}};
// Both are required because velmora-ctl itself carries this command out as press, wait and
// release: without a length there would be no moment to let the key go. The wait is measured on
// the session's clock.
constexpr ArgSpec row49_args[] = {
    {ArgKind::string, {}, "key", "the key name", true, false},
    {ArgKind::number, {}, "seconds", "seconds", true, false}};
// Gives key = w and seconds = 1.5, so the key goes down, stays down for one and a half seconds and
// comes up again.
constexpr std::string_view row49_examples[] = {"velmora-ctl hold w 1.5"};
// Unlike hold, these are single steps. A key sent down stays down until an up for it or a release,
// so a script that uses down has to provide the matching end.
constexpr std::string_view row50_choices1[] = {"down", "up", "tap", "repeat"};
constexpr ArgSpec row50_args[] = {
    {ArgKind::string, {}, "key", "the key name", true, false},
    {ArgKind::choice, row50_choices1, "action", "what to do", true, false}};
constexpr std::string_view row51_choices0[] = {"left", "right", "middle"};
// Mouse buttons have click where keys have tap, and there is no repeat. The two lists are kept
// apart so that mouse left tap is not among the documented forms.
constexpr std::string_view row51_choices1[] = {"down", "up", "click"};
constexpr ArgSpec row51_args[] = {
    {ArgKind::choice, row51_choices0, "button", "the mouse button", true, false},
    {ArgKind::choice, row51_choices1, "action", "what to do", true, false}};
constexpr ArgSpec row52_args[] = {entity_number};
// One loose shape for the many forms of pad. Only the first word is required, because release and
// status stand alone. In pad stick left 0.5 -1 the words give what = stick, a = left, b = 0.5 and
// c = -1; in pad trigger left 1 the value is b and c is absent.
constexpr ArgSpec row53_args[] = {
    {ArgKind::string, {}, "what", "stick, trigger, release, status, connection, family or a button", true, false},
    {ArgKind::string, {}, "a", "second word", false, false},
    {ArgKind::number, {}, "b", "first number", false, false},
    {ArgKind::number, {}, "c", "second number", false, false}};
// release lets go of held keys and buttons, while stop below ends walking and running actions.
// They are separate commands, so neither should be taken as a replacement for the other.
constexpr std::string_view row54_examples[] = {"velmora-ctl release"};
constexpr std::string_view row55_examples[] = {"velmora-ctl stop"};
constexpr std::string_view row56_examples[] = {"velmora-ctl open-inventory"};
// The slot is a whole number here, not a slot or item as for select. right and shift are bare
// words that can be combined: click-slot 5 right shift sets both.
constexpr ArgSpec row57_args[] = {
    {ArgKind::integer, {}, "slot", "the slot", true, false},
    {ArgKind::boolean, {}, "right", "right-click", false, false},
    {ArgKind::boolean, {}, "shift", "shift-click", false, false}};
constexpr std::string_view row58_examples[] = {"velmora-ctl close"};
constexpr std::string_view row59_examples[] = {"velmora-ctl ui"};
// The usage line offers right or middle, but the table holds them as two separate booleans and has
// no way to say that they exclude each other. Code that reads only this array will see both as
// allowed together.
constexpr ArgSpec row60_args[] = {
    entity_id,
    {ArgKind::boolean, {}, "right", "right-click", false, false},
    {ArgKind::boolean, {}, "middle", "middle-click", false, false},
    {ArgKind::boolean, {}, "shift", "shift-click", false, false}};
constexpr ArgSpec row61_args[] = {
    entity_id,
    {ArgKind::number, {}, "value", "the value", true, false}};
// Text and optional, so the one entry covers any number of keys, none included. An argument list
// of fixed length could not describe KEY... otherwise.
constexpr ArgSpec row62_args[] = {
    {ArgKind::text, {}, "keys", "option keys", false, false}};
// The key is one word and the value is the text after it, so a value may hold several words. The
// table gives it no type, since different options hold different kinds of value.
constexpr ArgSpec row63_args[] = {
    {ArgKind::string, {}, "key", "the key name", true, false},
    {ArgKind::text, {}, "value", "the value", true, false}};
constexpr ArgSpec row64_args[] = {
    {ArgKind::text, {}, "label", "the button's label", true, false}};
// x and y are the shared point entries, here positions on the screen and not in the world, and
// right is a bare word after them.
constexpr ArgSpec row65_args[] = {
    point_x,
    point_y,
    {ArgKind::boolean, {}, "right", "right-click", false, false}};
// The whole path is one text argument because its length is open: the usage line allows a leading
// right and then pairs of X and Y. A rule such as an even count of numbers cannot be expressed
// here.
constexpr ArgSpec row66_args[] = {
    {ArgKind::text, {}, "points", "the points", true, false}};
constexpr ArgSpec row67_args[] = {
    point_x,
    point_y,
    {ArgKind::number, {}, "steps", "scroll steps", true, false}};
constexpr std::string_view row68_choices0[] = {"name", "seed"};
// The options are listed before the text, as in the usage line, because the text takes the words
// at the end. type --field seed --replace 42 gives field = seed, replace and text = 42.
constexpr ArgSpec row68_args[] = {
    {ArgKind::choice, row68_choices0, "field", "the field", false, true},
    {ArgKind::boolean, {}, "replace", "replace the text", false, true},
    {ArgKind::text, {}, "text", "the text", true, false}};
constexpr ArgSpec row69_args[] = {
    {ArgKind::text, {}, "text", "the text", true, false}};
// The text is written without a leading slash, so the command time set day is sent as command time
// set day.
constexpr ArgSpec row70_args[] = {
    {ArgKind::text, {}, "command", "the command without its slash", true, false}};
constexpr std::string_view row71_examples[] = {"velmora-ctl respawn"};
constexpr std::string_view row72_examples[] = {"velmora-ctl pause"};
constexpr std::string_view row73_examples[] = {"velmora-ctl resume"};
// The usage line of options says just PAGE, so this list is the one place in the table that spells
// out the page names. A page missing here is undocumented even if the game can open it.
constexpr std::string_view row74_choices0[] = {"main", "video", "sound", "controls", "keybinds", "controller", "controller-binds", "mouse", "chat", "accessibility", "language", "font", "packs", "mods", "shader-packs", "graphics", "graphics-advanced", "graphics-hdr", "extras", "velmora", "agent", "video-vanilla"};
constexpr ArgSpec row74_args[] = {
    {ArgKind::choice, row74_choices0, "page", "the options page", false, false}};
// The action is optional although the list covers every word in the usage line, so book alone is
// also a valid form.
constexpr std::string_view row75_choices0[] = {"next", "back", "take", "done"};
constexpr ArgSpec row75_args[] = {
    {ArgKind::choice, row75_choices0, "action", "what to do", false, false}};
constexpr std::string_view row76_choices3[] = {"front", "back"};
// side is the fourth argument, after the three coordinates, and may be left out. The table does
// not say which side is then used.
constexpr ArgSpec row76_args[] = {
    block_x,
    block_y,
    block_z,
    {ArgKind::choice, row76_choices3, "side", "the sign side", false, false}};
constexpr std::string_view row77_examples[] = {"velmora-ctl mount-menu"};
// Host and port travel together as one word, so no separate port argument exists. The optional
// name follows it and is a single word, not text.
constexpr ArgSpec row79_args[] = {
    {ArgKind::string, {}, "address", "host and port", true, false},
    {ArgKind::string, {}, "name", "name", false, false}};
constexpr std::string_view row80_examples[] = {"velmora-ctl disconnect"};
constexpr std::string_view row81_examples[] = {"velmora-ctl servers"};
constexpr std::string_view row82_choices0[] = {"open", "close", "status"};
// One list for open, close and status. Port, commands and force belong to open in the usage line,
// but they can only be marked optional here, since the table cannot tie an argument to a chosen
// action. lan open 25565 commands gives port = 25565 and commands = true.
constexpr ArgSpec row82_args[] = {
    {ArgKind::choice, row82_choices0, "action", "what to do", true, false},
    {ArgKind::integer, {}, "port", "the LAN port", false, false},
    {ArgKind::boolean, {}, "commands", "allow cheats", false, false},
    {ArgKind::boolean, {}, "force", "reopen if open", false, false}};
constexpr std::string_view row83_choices0[] = {"host", "stop", "status"};
constexpr ArgSpec row83_args[] = {
    {ArgKind::choice, row83_choices0, "action", "what to do", true, false}};
constexpr ArgSpec row84_args[] = {
    {ArgKind::string, {}, "item", "item id", true, false},
    {ArgKind::integer, {}, "count", "how many", false, false}};
// Shared by time and wait, which read the same number differently: time sets the time of day to
// it, wait lets that many ticks pass.
constexpr ArgSpec ticks_args[] = {
    {ArgKind::integer, {}, "ticks", "game ticks", true, false}};
// The block is a string because the usage line lets properties in brackets follow the block's name
// as part of the same word.
constexpr ArgSpec row86_args[] = {
    block_x,
    block_y,
    block_z,
    {ArgKind::string, {}, "block", "block id", true, false}};
// The coordinates are written out here and not taken from point_x and its neighbours, because
// those are required and a summon without a position is allowed. The usage line treats them as a
// group of three, but each is optional by itself in this array.
constexpr ArgSpec row87_args[] = {
    {ArgKind::string, {}, "kind", "entity kind", true, false},
    {ArgKind::number, {}, "x", "X coordinate", false, false},
    {ArgKind::number, {}, "y", "Y coordinate", false, false},
    {ArgKind::number, {}, "z", "Z coordinate", false, false},
    {ArgKind::boolean, {}, "baby", "a baby", false, false}};
// Seconds are optional so that effect clear fits, with id = clear and nothing after it. The
// amplifier is one less than the level: an amplifier of 0 is level 1, and level 3 is written as 2.
constexpr ArgSpec row88_args[] = {
    entity_id,
    {ArgKind::number, {}, "seconds", "seconds", false, false},
    {ArgKind::integer, {}, "amplifier", "effect level minus one", false, false}};
constexpr std::string_view row89_examples[] = {"velmora-ctl effects"};
constexpr ArgSpec row90_args[] = {
    {ArgKind::integer, {}, "levels", "experience levels", true, false}};
constexpr ArgSpec row91_args[] = {
    entity_id,
    {ArgKind::integer, {}, "level", "enchantment level", true, false}};
// Four item IDs matching the four things named in the row's summary. A fifth kind needs both this
// list and the summary changed.
constexpr std::string_view row92_choices0[] = {"potion", "splash_potion", "lingering_potion", "tipped_arrow"};
constexpr ArgSpec row92_args[] = {
    {ArgKind::choice, row92_choices0, "item", "item id", true, false},
    {ArgKind::string, {}, "potion", "potion id", true, false}};
// The six corners of box_args are repeated because fill needs a seventh argument after them, and
// an array cannot be extended in place. The block is last and required, so fill with six numbers
// alone is incomplete.
constexpr ArgSpec row93_args[] = {
    corner_x1,
    corner_y1,
    corner_z1,
    corner_x2,
    corner_y2,
    corner_z2,
    {ArgKind::string, {}, "block", "block id", true, false}};
// With the coordinates alone the command reads the container; with an item it fills it. Both extra
// arguments are therefore optional, and the count comes after the item it belongs to.
constexpr ArgSpec row94_args[] = {
    block_x,
    block_y,
    block_z,
    {ArgKind::string, {}, "item", "item id", false, false},
    {ArgKind::integer, {}, "count", "how many", false, false}};
constexpr ArgSpec row95_args[] = {
    {ArgKind::integer, {}, "chunks", "render distance in chunks", true, false}};
// script has an example but no argument array, so its file and --keep-going are described by the
// usage line and the details text alone.
constexpr std::string_view row97_examples[] = {"velmora-ctl script moves.txt --keep-going"};
// The one example without the program name in front: sleep is meant for script files, so it is
// shown as a line of a script and not as a shell command.
constexpr std::string_view row98_examples[] = {"sleep 0.5"};
constexpr std::string_view row99_examples[] = {"velmora-ctl mcp --paced"};
constexpr ArgSpec row100_args[] = {
    {ArgKind::number, {}, "seconds", "seconds", true, false},
    {ArgKind::boolean, {}, "raw", "raw numbers", false, false}};
// Two independent bare words, either of which may be missing. bench uses the same raw flag but
// puts it after a required number of seconds.
constexpr ArgSpec row101_args[] = {
    {ArgKind::boolean, {}, "reset", "reset the counters", false, false},
    {ArgKind::boolean, {}, "raw", "raw numbers", false, false}};
constexpr std::string_view row102_choices0[] = {"on", "off", "detail"};
constexpr ArgSpec row102_args[] = {
    {ArgKind::choice, row102_choices0, "mode", "the mode", false, false}};
constexpr std::string_view row104_choices0[] = {"start", "stop", "status", "mark", "open", "share"};
// The numbers in these names follow the argument positions: 2 is side, 6 is threads and 8 is gpu.
// Putting a new argument ahead of them in row104_args changes those positions.
constexpr std::string_view row104_choices2[] = {"client", "server"};
constexpr std::string_view row104_choices6[] = {"main", "all"};
constexpr std::string_view row104_choices8[] = {"passes", "detail"};
// One list for all six actions. name is the word after the action, so it carries the mark's name
// for mark and the file for open and share; start, stop and status do without it. The sampling
// options belong to start in the usage line, and bench to stop, but every one of them is just
// optional here.
constexpr ArgSpec row104_args[] = {
    {ArgKind::choice, row104_choices0, "action", "what to do", true, false},
    {ArgKind::text, {}, "name", "name", false, false},
    {ArgKind::choice, row104_choices2, "side", "the sign side", false, true},
    {ArgKind::integer, {}, "seconds", "seconds", false, true},
    {ArgKind::integer, {}, "hz", "samples a second", false, true},
    over_option,
    {ArgKind::choice, row104_choices6, "threads", "which threads", false, true},
    {ArgKind::boolean, {}, "wall", "wall-clock sampling", false, true},
    {ArgKind::choice, row104_choices8, "gpu", "GPU timing", false, true},
    {ArgKind::boolean, {}, "no-samples", "no stack samples", false, true},
    {ArgKind::boolean, {}, "timeline", "keep the timeline", false, true},
    {ArgKind::string, {}, "bench", "benchmark report", false, true}};
constexpr std::string_view row105_choices0[] = {"start", "step", "stop", "status"};
constexpr std::string_view row105_choices6[] = {"png", "encoder"};
// name_or_count is a string because its meaning depends on the action: export start intro makes it
// a name, export step 10 a number of frames. fps is a string as well, so that a fraction such as
// 30000/1001 can be given exactly, and size holds two numbers in one word, as in 1920x1080. The
// usage line offers frames and seconds as alternatives, which the table does not enforce.
constexpr ArgSpec row105_args[] = {
    {ArgKind::choice, row105_choices0, "action", "what to do", true, false},
    {ArgKind::string, {}, "name_or_count", "name for start, frame count for step", false, false},
    {ArgKind::string, {}, "size", "WxH", false, true},
    {ArgKind::string, {}, "fps", "N or N/D", false, true},
    {ArgKind::integer, {}, "frames", "frame count", false, true},
    {ArgKind::number, {}, "seconds", "seconds", false, true},
    {ArgKind::choice, row105_choices6, "format", "output format", false, true},
    {ArgKind::boolean, {}, "hud", "draw the HUD", false, true},
    {ArgKind::boolean, {}, "hold", "seconds to hold use", false, true},
    {ArgKind::boolean, {}, "no-settle", "do not wait for terrain", false, true}};
// frames is a string and the other two are optional, so the single word cancel fits this shape
// with frames = cancel. For a real sequence the same three places hold the frame count, the
// milliseconds a frame and the output path.
constexpr ArgSpec row106_args[] = {
    {ArgKind::string, {}, "frames", "frame count", true, false},
    {ArgKind::number, {}, "step_ms", "milliseconds a frame", false, false},
    {ArgKind::text, {}, "path", "output path", false, false}};
// The name is optional and by position, while no-world is an option, so record-start --no-world
// cannot be mistaken for a recording with that name.
constexpr ArgSpec row109_args[] = {
    {ArgKind::string, {}, "name", "name", false, false},
    {ArgKind::boolean, {}, "no-world", "leave the world out", false, true}};
constexpr ArgSpec row110_args[] = {
    {ArgKind::boolean, {}, "export", "export when stopped", false, true}};
constexpr std::string_view row111_examples[] = {"velmora-ctl record-status"};
constexpr std::string_view row112_examples[] = {"velmora-ctl record-list"};
// The name is not required, which leaves room for record-replay --stop, where there is nothing to
// name. The timeout is declared here as whole seconds, apart from the shared timeout_option, which
// allows fractions.
constexpr ArgSpec row113_args[] = {
    {ArgKind::string, {}, "name", "name", false, false},
    {ArgKind::boolean, {}, "stop", "stop the running replay", false, true},
    {ArgKind::boolean, {}, "in-place", "replay in the open world", false, true},
    {ArgKind::boolean, {}, "keep-world", "keep the world afterwards", false, true},
    {ArgKind::integer, {}, "timeout", "seconds to wait at most", false, true}};
// Both words are optional and by position, so a path can only be given after a name: repro-export
// run1 out.zip gives name = run1 and path = out.zip. The path is a string, so it is one word.
constexpr ArgSpec row114_args[] = {
    {ArgKind::string, {}, "name", "name", false, false},
    {ArgKind::string, {}, "path", "output path", false, false},
    {ArgKind::boolean, {}, "no-world", "leave the world out", false, true}};
// Each entry is a member's name, its JSON type and its meaning. A type ending in |null marks a
// member whose value can be null, and the text then says when, so a reader of the reply has to
// test for it before looking inside. On a server, pending_chunks can be 0 while columns are still
// to be sent; terrain_loading also counts the server's backlog and is the better sign that near
// terrain has arrived.
constexpr ReplyField status_replies[] = {
    {"screen", "string", "the open screen (playing, inventory, paused...)"},
    {"debug", "object", "the F3 overlay flags: overlay, hitboxes, chunk_borders, pause_menu, advanced_tooltips, pause_on_lost_focus, clipboard"},
    {"dimension", "string", "the dimension the player is in"},
    {"creative", "boolean", "creative mode"},
    {"player", "object|null", "position, velocity (blocks), on_ground, health, max_health, food; null without a player"},
    {"yaw", "number", "view yaw, degrees"},
    {"pitch", "number", "view pitch, degrees"},
    {"target", "object|null", "the block under the crosshair as pos and block; null when none"},
    {"selected", "integer", "the selected hotbar slot, 1 to 9"},
    {"held", "object|null", "the held stack as item and count; null when empty"},
    {"offhand", "object|null", "the offhand stack as item, count and damage; null when empty"},
    {"keys", "array", "the keys the game holds down, each a string"},
    {"fps", "number", "frames per second"},
    {"frames", "integer", "frames drawn so far"},
    {"not_drawn", "string|null", "why the last frame was not drawn (suspended, acquire_timeout, occluded, outdated, lost, screenshot_only, ...); null when it was"},
    {"ticks", "integer", "game ticks so far"},
    {"day_time", "integer", "the world's time of day, ticks"},
    {"uptime_seconds", "number", "seconds since the game started"},
    {"render_distance", "integer", "chunks"},
    {"chunks", "integer", "chunks loaded"},
    {"mobs", "integer", "mobs this side knows"},
    {"block_entities", "integer", "block entities loaded"},
    {"pending_chunks", "integer", "chunks this client is still generating, meshing or uploading; columns a server has not sent yet are not counted (see terrain_loading)"},
    {"terrain_loading", "boolean", "near terrain still coming in: the view's outermost columns, generation, meshes, uploads or the server's backlog"},
    {"streaming", "object", "chunk streaming stages and their counts"},
    {"lod", "object", "far terrain: distances, tiles, quads and sampling progress"},
    {"renderer", "object|null", "GPU, driver, backend, size, draw counts and GPU memory; null without a renderer"},
    {"display", "object|null", "the monitor: width, height, scale, refresh_hz; null without a window"},
    {"server", "object|null", "the connected server's address, name and state; null when not connected"}};
// Two different versions: protocol is that of the control protocol, release that of the game. They
// are separate members, so a client that depends on the form of requests should look at protocol
// and not infer it from release.
constexpr ReplyField hello_replies[] = {
    {"protocol", "string", "the control protocol, MAJOR.MINOR.PATCH (docs/api/stability.md)"},
    {"release", "string", "the game's version (MCP serverInfo carries the same string)"},
    {"features", "array", "the command groups the game answers, each a string"}};

// Filled by position: the longer spelling a row is the same as (only the two look-at rows have
// one), name, usage, summary, details, examples, arguments, documented reply members, group and
// two flags. The last flag is true for commands velmora-ctl carries out itself, such as hunt,
// sleep and mcp. Both flags are bool, so a swap compiles unnoticed. A group's rows are not always
// adjacent: wait-for is in group 0, events and input-log in 1, wait-ready in 0 again, so a listing
// by group has to gather rows. The 300 seconds in launch's details repeat ControlSession's
// launch_deadline of 300'000 ms.
constexpr CommandSpec rows[] = {
    {std::nullopt, "launch", "launch [--world NAME] [--seed N] [--creative] [--version TAG] [--game PATH] [--wait] [GAME ARGS...]", "start Velmora with the control socket and wait until it answers", "Finds the engine (--game PATH, a velmora-client beside velmora-ctl, or the newest version the launcher installed), starts it with its output in a log file beside the control endpoint and waits up to 300 seconds for the endpoint to answer. Other words are passed to the game. With --wait it then waits until the world is ready.", row0_examples, row0_args, {}, CommandGroup(0), true, true},
    {std::nullopt, "wait-for", "wait-for screen NAME|widget ID|loaded|chat TEXT|event KIND [--timeout S] [--since SEQ]", "wait for a screen, a widget, the world, a chat line or an event", "", {}, row1_args, {}, CommandGroup(0), true, false},
    {std::nullopt, "events", "events [--since SEQ] [--limit N]", "the game's event log since a sequence number", "", {}, row2_args, {}, CommandGroup(1), true, false},
    {std::nullopt, "input-log", "input-log [--since SEQ] [--limit N] [--origin user|agent|game]", "the input events the game received, by origin", "", {}, row3_args, {}, CommandGroup(1), true, false},
    {std::nullopt, "wait-ready", "wait-ready [SECONDS]", "wait until the player has spawned and the world has loaded", "", {}, row4_args, {}, CommandGroup(0), true, true},
    {std::nullopt, "logs", "logs [--lines N] [--crash]", "the end of the game's log, or its newest crash report", "Reads latest.log in the game home (~/.local/share/velmora, or VELMORA_HOME) whether a game runs or not.", row5_examples, row5_args, {}, CommandGroup(0), true, true},
    {std::nullopt, "status", "status", "game, renderer and streaming state (the scripting socket's original summary)", "The reply's members are listed by velmora-ctl help --markdown.", row6_examples, {}, status_replies, CommandGroup(0), true, false},
    {std::nullopt, "hello", "hello", "the control protocol's version, the game's release and the command groups it serves", "", row7_examples, {}, hello_replies, CommandGroup(0), true, false},
    {std::nullopt, "memory", "memory", "the game's memory use", "", row8_examples, {}, {}, CommandGroup(0), true, false},
    {std::nullopt, "worlds", "worlds", "the saved worlds", "", row9_examples, {}, {}, CommandGroup(0), true, false},
    {std::nullopt, "world-rename", "world-rename FOLDER NAME", "rename a saved world", "", {}, row10_args, {}, CommandGroup(0), true, false},
    {std::nullopt, "world-backup", "world-backup FOLDER", "back up a saved world", "", {}, row11_args, {}, CommandGroup(0), true, false},
    {std::nullopt, "world-delete", "world-delete FOLDER --confirm", "delete a saved world", "", {}, row12_args, {}, CommandGroup(0), true, false},
    {std::nullopt, "open", "open WORLD [SEED] [creative]", "open or create a world", "", {}, row13_args, {}, CommandGroup(0), true, false},
    {std::nullopt, "save", "save", "save the world", "", row14_examples, {}, {}, CommandGroup(0), true, false},
    {std::nullopt, "quit", "quit", "quit the game", "", row15_examples, {}, {}, CommandGroup(0), true, false},
    {std::nullopt, "screenshot", "screenshot PATH", "write the next rendered frame as a PNG", "", row16_examples, {}, {}, CommandGroup(0), true, false},
    {std::nullopt, "state", "state", "the player's state: position, health, hunger, dimension", "", row17_examples, {}, {}, CommandGroup(1), true, false},
    {std::nullopt, "looking-at", "looking-at", "the block or entity under the crosshair", "", row18_examples, {}, {}, CommandGroup(1), true, false},
    {std::nullopt, "entities", "entities [RADIUS] [TYPE]", "entities around the player", "", {}, row19_args, {}, CommandGroup(1), true, false},
    {std::nullopt, "block", "block X Y Z", "the block at a position", "", {}, row20_args, {}, CommandGroup(1), true, false},
    {std::nullopt, "light", "light X1 Y1 Z1 X2 Y2 Z2", "block and sky light in a box", "", {}, box_args, {}, CommandGroup(1), true, false},
    {std::nullopt, "blocks", "blocks X1 Y1 Z1 X2 Y2 Z2", "the blocks in a box", "", {}, box_args, {}, CommandGroup(1), true, false},
    {std::nullopt, "find-block", "find-block BLOCK [RADIUS]", "the nearest block of a kind", "", {}, row23_args, {}, CommandGroup(1), true, false},
    {std::nullopt, "inventory", "inventory", "the player's inventory", "", row24_examples, {}, {}, CommandGroup(1), true, false},
    {std::nullopt, "screen", "screen", "the open screen and its widgets", "", row25_examples, {}, {}, CommandGroup(1), true, false},
    {std::nullopt, "messages", "messages [N]", "the latest chat messages", "", {}, row26_args, {}, CommandGroup(1), true, false},
    {std::nullopt, "menu", "menu", "the open menu's items", "", row27_examples, {}, {}, CommandGroup(1), false, false},
    {std::nullopt, "narration", "narration", "what the narrator would read for the open screen", "", row28_examples, {}, {}, CommandGroup(1), true, false},
    {std::nullopt, "move", "move forward|back|left|right SECONDS [--sprint] [--sneak] [--jump]", "walk in a direction for some seconds", "", {}, row29_args, {}, CommandGroup(2), true, false},
    {std::nullopt, "goto", "goto X Y Z [--near R] [--sprint] [--direct] [--timeout S]", "walk to a position", "", row30_examples, row30_args, {}, CommandGroup(2), true, false},
    {std::nullopt, "jump", "jump", "jump once", "", row31_examples, {}, {}, CommandGroup(2), true, false},
    {std::nullopt, "look", "look YAW PITCH", "set the view yaw and pitch", "", {}, row32_args, {}, CommandGroup(2), true, false},
    {std::nullopt, "turn", "turn DYAW DPITCH [--over S]", "turn the view by a yaw and pitch", "", {}, row33_args, {}, CommandGroup(2), true, false},
    {std::nullopt, "mouse-move", "mouse-move DX DY", "move the mouse by a number of pixels", "", {}, row34_args, {}, CommandGroup(2), true, false},
    {std::nullopt, "look-at", "look-at X Y Z | look-at block X Y Z [FACE] | look-at entity ID  [--over S]", "aim at a point, a block or an entity", "", {}, row35_args, {}, CommandGroup(2), true, false},
    {std::optional<std::string_view>("look-at block"), "look-at-block", "look-at-block X Y Z [FACE] [--over S]", "aim the crosshair at a block (same as look-at block)", "", row36_examples, row36_args, {}, CommandGroup(2), true, false},
    {std::optional<std::string_view>("look-at entity"), "look-at-entity", "look-at-entity ID [--over S]", "face an entity (same as look-at entity)", "", {}, row37_args, {}, CommandGroup(2), true, false},
    {std::nullopt, "tp", "tp X Y Z", "teleport the player", "", {}, row38_args, {}, CommandGroup(2), true, false},
    {std::nullopt, "emote", "emote [ID|stop]", "play an emote, or stop it", "", {}, row39_args, {}, CommandGroup(3), true, false},
    {std::nullopt, "break", "break X Y Z [--timeout S]", "break the block at a position", "", {}, row40_args, {}, CommandGroup(3), true, false},
    {std::nullopt, "place", "place X Y Z [--item ITEM] [--sneak]", "place the held block at a position", "", {}, row41_args, {}, CommandGroup(3), true, false},
    {std::nullopt, "interact", "interact X Y Z [FACE] [--sneak]", "right-click a block", "", {}, row42_args, {}, CommandGroup(3), true, false},
    {std::nullopt, "use-item", "use-item [--hold SECONDS]", "use the held item", "", {}, row43_args, {}, CommandGroup(3), true, false},
    {std::nullopt, "attack", "attack [ID]", "attack an entity, or what is under the crosshair", "", {}, row44_args, {}, CommandGroup(3), true, false},
    {std::nullopt, "select", "select SLOT|ITEM", "select a hotbar slot or an item", "", {}, row45_args, {}, CommandGroup(3), true, false},
    {std::nullopt, "drop", "drop [all]", "drop the held item, or the whole stack", "", {}, row46_args, {}, CommandGroup(3), true, false},
    {std::nullopt, "hunt", "hunt ID [--timeout S]", "walk up to a mob and hit it until it is gone, then pick up its drops", "", {}, row47_args, {}, CommandGroup(3), true, true},
    {std::nullopt, "collect", "collect [RADIUS]", "walk over every dropped item within RADIUS blocks (default 8) to pick it up", "", {}, row48_args, {}, CommandGroup(3), true, true},
    {std::nullopt, "hold", "hold KEY SECONDS", "press a key, wait, release it", "The key is pressed, held for SECONDS and released; in scripts this is how a key is held down.", row49_examples, row49_args, {}, CommandGroup(3), false, true},
    {std::nullopt, "key", "key KEY down|up|tap|repeat", "press, release, tap or repeat a key", "", {}, row50_args, {}, CommandGroup(3), true, false},
    {std::nullopt, "mouse", "mouse left|right|middle down|up|click", "press, release or click a mouse button", "", {}, row51_args, {}, CommandGroup(3), true, false},
    {std::nullopt, "interact-entity", "interact-entity ID", "right-click an entity: trade with a villager, mount a horse, ride a boat, shear a sheep", "", {}, row52_args, {}, CommandGroup(3), true, true},
    {std::nullopt, "pad", "pad BUTTON down|up|tap | pad stick left|right X Y | pad trigger left|right V | pad release | pad status | pad connection connected [FAMILY]|disconnected | pad family FAMILY", "drive a virtual game controller", "", {}, row53_args, {}, CommandGroup(3), true, false},
    {std::nullopt, "release", "release", "release every held key and button", "", row54_examples, {}, {}, CommandGroup(3), true, false},
    {std::nullopt, "stop", "stop", "stop walking and every running action", "", row55_examples, {}, {}, CommandGroup(3), true, false},
    {std::nullopt, "open-inventory", "open-inventory", "open the inventory screen", "", row56_examples, {}, {}, CommandGroup(4), true, false},
    {std::nullopt, "click-slot", "click-slot SLOT [right] [shift]", "click a slot of the open container", "", {}, row57_args, {}, CommandGroup(4), true, false},
    {std::nullopt, "close", "close", "close the open screen", "", row58_examples, {}, {}, CommandGroup(4), true, false},
    {std::nullopt, "ui", "ui", "the widgets of the open screen", "", row59_examples, {}, {}, CommandGroup(4), true, false},
    {std::nullopt, "click", "click ID [right|middle] [shift]", "click a widget by id", "", {}, row60_args, {}, CommandGroup(4), true, false},
    {std::nullopt, "set", "set ID VALUE", "set a slider or field by id", "", {}, row61_args, {}, CommandGroup(4), true, false},
    {std::nullopt, "options-get", "options-get [KEY...]", "read game options", "", {}, row62_args, {}, CommandGroup(4), true, false},
    {std::nullopt, "options-set", "options-set KEY VALUE", "change a game option", "", {}, row63_args, {}, CommandGroup(4), true, false},
    {std::nullopt, "click-button", "click-button LABEL", "click a button by its label", "", {}, row64_args, {}, CommandGroup(4), true, false},
    {std::nullopt, "click-at", "click-at X Y [right]", "click at a screen position", "", {}, row65_args, {}, CommandGroup(4), true, false},
    {std::nullopt, "drag-at", "drag-at [right] X Y X Y...", "drag the mouse through screen positions", "", {}, row66_args, {}, CommandGroup(4), true, false},
    {std::nullopt, "scroll-at", "scroll-at X Y STEPS", "scroll at a screen position", "", {}, row67_args, {}, CommandGroup(4), true, false},
    {std::nullopt, "type", "type [--field name|seed] [--replace] TEXT", "type text into the focused field", "", {}, row68_args, {}, CommandGroup(4), true, false},
    {std::nullopt, "chat", "chat TEXT", "send a chat message", "", {}, row69_args, {}, CommandGroup(4), true, false},
    {std::nullopt, "command", "command TEXT", "run a game command", "", {}, row70_args, {}, CommandGroup(4), true, false},
    {std::nullopt, "respawn", "respawn", "respawn after death", "", row71_examples, {}, {}, CommandGroup(4), true, false},
    {std::nullopt, "pause", "pause", "open the pause menu", "", row72_examples, {}, {}, CommandGroup(4), true, false},
    {std::nullopt, "resume", "resume", "leave the pause menu", "", row73_examples, {}, {}, CommandGroup(4), true, false},
    {std::nullopt, "options", "options [PAGE]", "open an options page", "", {}, row74_args, {}, CommandGroup(4), true, false},
    {std::nullopt, "book", "book [next|back|take|done]", "turn, take or finish the open book", "", {}, row75_args, {}, CommandGroup(4), true, false},
    {std::nullopt, "signedit", "signedit X Y Z [front|back]", "edit the text of a sign", "", {}, row76_args, {}, CommandGroup(4), true, false},
    {std::nullopt, "mount-menu", "mount-menu", "open the menu of the ridden animal", "", row77_examples, {}, {}, CommandGroup(4), true, false},
    {std::nullopt, "chat-log", "chat-log [N]", "the chat log as text", "", {}, {}, {}, CommandGroup(4), false, false},
    {std::nullopt, "connect", "connect ADDRESS [NAME]", "join a server", "", {}, row79_args, {}, CommandGroup(5), true, false},
    {std::nullopt, "disconnect", "disconnect", "leave the server or world", "", row80_examples, {}, {}, CommandGroup(5), true, false},
    {std::nullopt, "servers", "servers", "the saved server list", "", row81_examples, {}, {}, CommandGroup(5), true, false},
    {std::nullopt, "lan", "lan open [PORT] [commands] [force] | lan close | lan status", "open the world to LAN, close it, or show its state", "", {}, row82_args, {}, CommandGroup(5), true, false},
    {std::nullopt, "friends", "friends host|stop|status", "host for friends, stop, or show the state", "", {}, row83_args, {}, CommandGroup(5), true, false},
    {std::nullopt, "give", "give ITEM [COUNT]", "give the player an item", "", {}, row84_args, {}, CommandGroup(6), true, false},
    {std::nullopt, "time", "time TICKS", "set the time of day", "", {}, ticks_args, {}, CommandGroup(6), true, false},
    {std::nullopt, "setblock", "setblock X Y Z BLOCK[props]", "set the block at a position", "", {}, row86_args, {}, CommandGroup(6), true, false},
    {std::nullopt, "summon", "summon KIND [X Y Z] [baby]", "summon an entity", "", {}, row87_args, {}, CommandGroup(6), true, false},
    {std::nullopt, "effect", "effect ID SECONDS [AMPLIFIER] | effect clear", "give or clear a status effect", "", {}, row88_args, {}, CommandGroup(6), true, false},
    {std::nullopt, "effects", "effects", "the player's status effects", "", row89_examples, {}, {}, CommandGroup(6), true, false},
    {std::nullopt, "xp", "xp LEVELS", "give experience levels", "", {}, row90_args, {}, CommandGroup(6), true, false},
    {std::nullopt, "enchant", "enchant ID LEVEL", "enchant the held item", "", {}, row91_args, {}, CommandGroup(6), true, false},
    {std::nullopt, "potion", "potion ITEM POTION", "give a potion, splash potion, lingering potion or tipped arrow", "", {}, row92_args, {}, CommandGroup(6), true, false},
    {std::nullopt, "fill", "fill X1 Y1 Z1 X2 Y2 Z2 BLOCK", "fill a box with a block", "", {}, row93_args, {}, CommandGroup(6), true, false},
    {std::nullopt, "container", "container X Y Z [ITEM COUNT]", "read or fill the container at a position", "", {}, row94_args, {}, CommandGroup(6), true, false},
    {std::nullopt, "render-distance", "render-distance N", "set the render distance", "", {}, row95_args, {}, CommandGroup(6), false, false},
    {std::nullopt, "wait", "wait TICKS", "wait some game ticks", "", {}, ticks_args, {}, CommandGroup(6), true, false},
    {std::nullopt, "script", "script [FILE] [--keep-going]", "run commands from FILE (or stdin), one per line", "Each line is split into words like a shell line; # starts a comment. The script stops at the first failure unless --keep-going is given.", row97_examples, {}, {}, CommandGroup(7), false, true},
    {std::nullopt, "sleep", "sleep SECONDS", "wait (in scripts)", "", row98_examples, {}, {}, CommandGroup(7), false, true},
    {std::nullopt, "mcp", "mcp [--paced]", "serve the Model Context Protocol on stdin/stdout, one tool per command", "Each command with a tool becomes an MCP tool; --paced pauses the game between tool calls.", row99_examples, {}, {}, CommandGroup(7), false, true},
    {std::nullopt, "bench", "bench SECONDS [raw]", "run a rendering benchmark", "", {}, row100_args, {}, CommandGroup(7), true, false},
    {std::nullopt, "stats", "stats [reset] [raw]", "frame time statistics", "", {}, row101_args, {}, CommandGroup(7), true, false},
    {std::nullopt, "gpu-passes", "gpu-passes [on|off|detail]", "GPU pass timings on, off or in detail", "", {}, row102_args, {}, CommandGroup(7), false, false},
    {std::nullopt, "trace", "trace [FILE [SECONDS] | stop]", "write a trace file, or stop it", "", {}, {}, {}, CommandGroup(7), false, false},
    {std::nullopt, "profile", "profile [client|server] start [--seconds S] [--hz N] [--over MS] [--threads main|all] [--wall] [--gpu[=detail]] [--no-samples] [--timeline] | stop [--bench REPORT] | status | mark NAME | open FILE | share FILE", "start, stop, mark, open or share a performance capture", "", {}, row104_args, {}, CommandGroup(7), true, false},
    {std::nullopt, "export", "export start NAME --size WxH --fps N[/D] [--frames N|--seconds S] [--format png|encoder] [--hud] [--hold] [--no-settle] | export step N | export stop | export status", "export a rendered frame sequence", "", {}, row105_args, {}, CommandGroup(7), true, false},
    {std::nullopt, "screenshot-sequence", "screenshot-sequence FRAMES STEP_MS PATH|cancel", "write a sequence of frames as PNGs", "", {}, row106_args, {}, CommandGroup(7), false, false},
    {std::nullopt, "render-capture", "render-capture on|off|DIR", "capture render passes", "", {}, {}, {}, CommandGroup(7), false, false},
    {std::nullopt, "fly", "fly X1 Y1 Z1 X2 Y2 Z2 SECONDS [PITCH [raw]]", "fly the camera along a line", "", {}, {}, {}, CommandGroup(7), false, false},
    {std::nullopt, "record-start", "record-start [NAME] [--no-world]", "start recording a repro", "", {}, row109_args, {}, CommandGroup(7), true, false},
    {std::nullopt, "record-stop", "record-stop [--export]", "stop recording", "", {}, row110_args, {}, CommandGroup(7), true, false},
    {std::nullopt, "record-status", "record-status", "the recording's state", "", row111_examples, {}, {}, CommandGroup(7), true, false},
    {std::nullopt, "record-list", "record-list", "the recorded repros", "", row112_examples, {}, {}, CommandGroup(7), true, false},
    {std::nullopt, "record-replay", "record-replay NAME [--stop] [--in-place] [--keep-world] [--timeout S]", "replay a recorded repro", "", {}, row113_args, {}, CommandGroup(7), true, false},
    {std::nullopt, "repro-export", "repro-export [NAME] [PATH] [--no-world]", "export a repro bundle", "", {}, row114_args, {}, CommandGroup(7), true, false}};
// clang-format on

}  // namespace

// The span refers to the constant array above, which lives as long as the program, so callers may
// keep the span or references to its rows without copying. It covers the 115 rows in the order
// written there.
std::span<const CommandSpec> table() {
    return rows;
}

}  // namespace velmora::ctl::commands
