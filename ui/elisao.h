// Texts cut to a width in pixels, for every face: the face measures, this
// decides what to cut. UTF-8 in and out; cuts fall between code points, and
// each cut text holds one "…" (U+2026) where its part went.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace pacotim::ui {

// The width in pixels of a UTF-8 text, as whoever draws it would draw it.
using Medida = std::function<int(std::string_view)>;

// A path (an entry of the entry list) cut to fit largura pixels. The folder
// part loses its end, so the path's start and its last component show;
// when not even "…" and that component fit, the path loses its middle,
// which keeps the component's end in view. A text that fits comes back
// whole; one where not even "…" fits comes back empty.
std::string ElideCaminho(std::string_view caminho, const Medida& medida, int largura);

// A line that may hold a path, as a status panel shows it ("3 ficheiros
// extraídos para \"/dados/x\""). The path is the word that holds the
// first "/" or "\" (a word quoted in '"' is one word, spaces and all); the
// words before it stay whole and the path is cut as ElideCaminho cuts it,
// whatever follows it staying with its last component. Only when the words
// before the path do not fit with "…" does the line lose its middle, as a
// line with no path does.
std::string ElideTexto(std::string_view texto, const Medida& medida, int largura);

// A message broken into lines no wider than largura, for a box that would
// otherwise break them itself where it likes: each of its lines is filled
// word by word, breaking at spaces, and a word too long for a line (a
// path) breaks after one of its separators, never after the first of them
// (so that no line ends in "\"/" or "C:\"), nor before its end. A line
// that continues a longer one keeps that line's indent. A piece that cannot
// break and does not fit stays whole on a line of its own.
std::string QuebraLinhas(std::string_view texto, const Medida& medida, int largura);

}  // namespace pacotim::ui
