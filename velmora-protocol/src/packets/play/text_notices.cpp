// Codecs of the system chat, test status and dialog packets.
#include "velmora/protocol/packets/play/text_notices.hpp"

namespace velmora::protocol {

// Reads and writes three packets that carry NBT values, each beginning with or choosing such a
// value. Optional parts are announced by a leading boolean or number, which the writer derives
// from the struct, so presence and content cannot disagree.
DecodeResult<void> read_body(PacketReader& in, SystemChat& p) {
    VELMORA_TRY_ASSIGN(p.text, read_nbt_value(in));
    VELMORA_TRY_ASSIGN(p.overlay, in.read_bool());
    return {};
}
void write_body(PacketWriter& out, const SystemChat& p) {
    write_nbt_value(out, p.text);
    out.write_bool(p.overlay);
}

DecodeResult<void> read_body(PacketReader& in, TestInstanceStatus& p) {
    VELMORA_TRY_ASSIGN(p.status, read_nbt_value(in));
    VELMORA_TRY_ASSIGN(const bool has_size, in.read_bool());
    // Without the flag p.size keeps what it held before the call.
    if (has_size) {
        VELMORA_TRY_ASSIGN(p.size, read_vec3i(in));
    }
    return {};
}
void write_body(PacketWriter& out, const TestInstanceStatus& p) {
    write_nbt_value(out, p.status);
    out.write_bool(p.size.has_value());
    if (p.size) write_vec3i(out, *p.size);
}

DecodeResult<void> read_body(PacketReader& in, ShowDialog& p) {
    // One number serves as both marker and reference: 0 announces an inline dialog, and other
    // values are the id plus one, so 1 means id 0 and 6 means id 5.
    VELMORA_TRY_ASSIGN(const std::int32_t n, in.read_varint());
    if (n != 0) {
        // The subtraction is done unsigned because the lowest int32 minus one would overflow as a
        // signed value.
        p.dialog =
            ShowDialog::Reference{static_cast<std::int32_t>(static_cast<std::uint32_t>(n) - 1)};
        return {};
    }
    VELMORA_TRY_ASSIGN(core::NbtTag dialog, read_nbt_value(in));
    p.dialog = std::move(dialog);
    return {};
}
void write_body(PacketWriter& out, const ShowDialog& p) {
    if (const auto* ref = std::get_if<ShowDialog::Reference>(&p.dialog)) {
        // An id of -1 must not get here: it would be written as 0, which readers take for an
        // inline dialog.
        out.write_varint(static_cast<std::int32_t>(static_cast<std::uint32_t>(ref->id) + 1));
        return;
    }
    out.write_varint(0);
    write_nbt_value(out, std::get<core::NbtTag>(p.dialog));
}

}  // namespace velmora::protocol
