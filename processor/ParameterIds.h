#pragma once

// The seventeen parameter IDs, in host order. Editor, presets and the state blob refer to
// parameters by these strings only.
namespace korvane::ids
{
inline constexpr const char* input = "input";
inline constexpr const char* output = "output";
inline constexpr const char* attack = "attack";
inline constexpr const char* release = "release";
inline constexpr const char* ratio = "ratio";
inline constexpr const char* bypass = "bypass";
inline constexpr const char* link = "link";
inline constexpr const char* mix = "mix";
inline constexpr const char* hf = "hf";
inline constexpr const char* punch = "punch";
inline constexpr const char* scf = "scf";
inline constexpr const char* scfHz = "scfhz";
inline constexpr const char* ext = "ext";
inline constexpr const char* extDb = "extdb";
inline constexpr const char* meter = "meter";
inline constexpr const char* match = "match";
inline constexpr const char* track = "track";

inline constexpr const char* all[] = {input, output, attack, release, ratio, bypass, link,  mix,  hf,
                                      punch, scf,    scfHz,  ext,     extDb, meter,  match, track};
} // namespace korvane::ids
