#!/usr/bin/env python3
"""Writes bench/codepage_names.txt: file and folder names as people of five
languages give them, one to twenty characters before the extension, for the
benchmark of the ZIP code page choice. Lines are "<code page>\t<name>", the
name in UTF-8, one line per code page the name is written in.

The words come from translation catalogs Debian installs (HELD_OUT, which
scripts/codepage-model.py leaves out of the model): places, languages,
currencies and the messages of a few programs.
"""
import gettext
import os
import random
import re

HELD_OUT = {"iso_3166-2", "iso_639-3", "iso_4217", "coreutils", "glib20"}
LANGUAGES = [("zh_CN", ["cp936"]), ("zh_TW", ["cp950"]), ("ja", ["cp932"]),
             ("ko", ["cp949"]), ("ru", ["cp866", "cp1251", "koi8_r"])]
CODE_PAGES = {"cp936": 936, "cp950": 950, "cp932": 932, "cp949": 949, "cp866": 866,
              "cp1251": 1251, "koi8_r": 20866}
PER_LANGUAGE = 600
EXTENSIONS = [".txt", ".jpg", ".png", ".mp3", ".pdf", ".docx", ".xlsx", ".mp4", ".zip"]
# Where a phrase breaks: ASCII punctuation and spaces, and the full-width kinds.
BREAK = re.compile(r"[\s\x21-\x2f\x3a-\x40\x5b-\x60\x7b-\x7e%s]+" %
                   "、。，．：；？！「」『』（）《》【】〈〉“”‘’…·・")


def phrases(locale):
    for name in sorted(HELD_OUT):
        path = f"/usr/share/locale/{locale}/LC_MESSAGES/{name}.mo"
        if not os.path.exists(path):
            continue
        with open(path, "rb") as f:
            catalog = gettext.GNUTranslations(f)._catalog
        for key, value in sorted(catalog.items(), key=lambda kv: str(kv[0])):
            if not key:
                continue
            for piece in BREAK.split(value):
                if any(ord(c) >= 0x80 for c in piece) and not re.search(r"[A-Za-z]", piece):
                    yield piece


def name_of(rng, words):
    length = rng.randint(1, 20)
    word = rng.choice(words)
    while len(word) < length:  # longer names join words, as titles do
        word += rng.choice(["", " ", "_", "-"]) + rng.choice(words)
    stem = word[:length].strip(" _-") or word[0]
    shape = rng.random()
    if shape < 0.15:
        stem = f"{rng.randint(1, 30):02d} {stem}"[:max(length, 4)].rstrip(" _-")
    elif shape < 0.25:
        stem = stem + f"({rng.randint(1, 9)})"
    return stem + (rng.choice(EXTENSIONS) if rng.random() < 0.6 else "")


def main():
    rng = random.Random(35)
    lines = []
    for locale, codecs in LANGUAGES:
        words = sorted(set(phrases(locale)))
        names = set()
        while len(names) < PER_LANGUAGE:
            name = name_of(rng, words)
            try:
                for codec in codecs:
                    name.encode(codec)
            except UnicodeEncodeError:
                continue
            names.add(name)
        for codec in codecs:
            lines += [f"{CODE_PAGES[codec]}\t{n}" for n in sorted(names)]
    here = os.path.dirname(os.path.abspath(__file__))
    with open(os.path.join(here, "codepage_names.txt"), "w", encoding="utf-8") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
