#!/usr/bin/env python3
"""Writes the seed corpora under fuzz/corpus/<target>/.

Usage: make_corpus.py PROPERTY_LIST_FILE   (or --without-module: the seeds that need no property list)
  PROPERTY_LIST_FILE: the generated list (build/<preset>/resources/ZTRaycurtain.pipl,
  made by the write_property_list target). Image seeds need oiiotool.

The seeds are small and hand-made: each one steers the fuzzer into one path
(a shape and direction, a depth, failing services, a command) that random
bytes would rarely reach.
"""
import os
import struct
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
CORPUS = os.path.join(HERE, "corpus")


def put(target, name, data):
    folder = os.path.join(CORPUS, target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


def fixed(value):
    return int(round(value * 65536))


def i32(v):
    return struct.pack("<i", v)


def u32(v):
    return struct.pack("<I", v & 0xFFFFFFFF)


# ---- fuzz_main_entry (layout documented in fuzz_main_entry.cpp) -------------

def render(deep=False, w=8, h=8, completion=50.0, center=(4.0, 4.0), intensity=100.0, shape=2,
           direction=0.0, color_from_source=0, color=(255, 255, 255, 255), reverse=0, quality=0,
           dsx=(1, 1), dsy=(1, 1), par=(1, 1), fail_sampling=None, extent=None, seed=1):
    modes = (0x01 if deep else 0) | (0x04 if fail_sampling else 0)
    out = bytes([0, 0, modes, 0, w, h])
    if extent is None:
        out += bytes([0])
    else:
        out += bytes([1]) + bytes(extent)
    out += i32(fixed(completion)) + i32(fixed(center[0])) + i32(fixed(center[1]))
    out += i32(fixed(intensity)) + i32(shape) + i32(fixed(direction)) + i32(color_from_source)
    out += bytes(color) + i32(reverse) + bytes([0])
    out += i32(quality)
    for num, den in (dsx, dsy, par):
        out += i32(num) + u32(den)
    if fail_sampling:
        code, period, phase = fail_sampling
        out += i32(code) + bytes([period, phase, 1])
    # Pixels: a gradient with varying alpha, then the OutputRecord words.
    state = seed
    for y in range(h):
        for x in range(w):
            state = (state * 1103515245 + 12345) & 0x7FFFFFFF
            alpha = (state >> 8) & 0xFF
            px = [alpha, (x * 255) // max(w - 1, 1), (y * 255) // max(h - 1, 1), (state >> 16) & 0xFF]
            if deep:
                out += b"".join(struct.pack("<H", (v * 32768 + 128) // 255) for v in px)
            else:
                out += bytes(px)
    out += u32(0) + u32(0x10) + u32(0)
    return out


def interface_rules(command_selector, shape, color_from_source, modes=0, extra=b""):
    out = bytes([command_selector, 0, modes]) + extra
    for _ in range(8):
        out += bytes([0]) + u32(0) + u32(0)
    out += i32(shape) + i32(color_from_source)
    return out


def main_entry_seeds():
    put("fuzz_main_entry", "render_round_forward_8", render())
    put("fuzz_main_entry", "render_doors_reverse_hq_16",
        render(deep=True, w=7, h=5, completion=30.0, center=(3.5, 2.0), shape=1, direction=30.0,
               reverse=1, quality=1, seed=2))
    put("fuzz_main_entry", "render_square_downsampled_8",
        render(w=16, h=16, completion=1.0, center=(7.0, 9.0), shape=3, color_from_source=1,
               dsx=(1, 2), dsy=(1, 2), par=(2, 1), intensity=250.0, seed=3))
    put("fuzz_main_entry", "render_failing_sampler_16",
        render(deep=True, w=6, h=6, completion=60.0, shape=2, reverse=1, fail_sampling=(1234, 3, 1),
               extent=(1, 1, 5, 4), seed=4))
    put("fuzz_main_entry", "render_completion_0", render(completion=0.0, w=3, h=2))
    put("fuzz_main_entry", "render_completion_100", render(deep=True, completion=100.0, w=2, h=3))
    put("fuzz_main_entry", "render_square_centre_on_pixel",
        render(w=5, h=5, completion=0.5, center=(2.0, 2.0), shape=3, seed=5))
    put("fuzz_main_entry", "changed_round_from_source", interface_rules(4, 2, 1))
    put("fuzz_main_entry", "update_ui_acquire_fails", interface_rules(5, 1, 0, modes=0x02, extra=i32(1002)))
    put("fuzz_main_entry", "about", bytes([6, 0, 0]) + u32(0) * 3 + b"earlier text\0")
    put("fuzz_main_entry", "global_setup", bytes([14, 0, 0]) + u32(0x11) + u32(0x40) + u32(0x1))
    put("fuzz_main_entry", "params_setup_add_fails", bytes([22, 0, 1]) + i32(1001) + bytes([3]))
    put("fuzz_main_entry", "command_minus_one", bytes([7, 0]) + u32(0xFFFFFFFF))


# ---- fuzz_property_list -----------------------------------------------------

def elf_with_section(name, data):
    """A minimal 64-bit little-endian ELF file: no code, three sections."""
    shstrtab = b"\0" + name + b"\0.shstrtab\0"
    header_size = 64
    data_at = header_size
    names_at = data_at + len(data)
    shoff = (names_at + len(shstrtab) + 7) & ~7
    ident = b"\x7fELF" + bytes([2, 1, 1, 0]) + bytes(8)
    header = ident + struct.pack("<HHIQQQIHHHHHH", 3, 62, 1, 0, 0, shoff, 0, header_size, 0, 0, 64, 3, 2)
    body = header + data + shstrtab
    body += bytes(shoff - len(body))

    def section(name_off, kind, offset, size):
        return struct.pack("<IIQQQQIIQQ", name_off, kind, 0, 0, offset, size, 0, 0, 1, 0)

    body += bytes(64)
    body += section(1, 1, data_at, len(data))
    body += section(1 + len(name) + 1, 3, names_at, len(shstrtab))
    return body


def pe_with_resource(type_name, res_id, language, data, machine=0x8664):
    """A minimal PE32+ image with one section holding a resource tree."""
    va = 0x1000
    tree = bytearray()
    tree += struct.pack("<IIHHHH", 0, 0, 0, 0, 1, 0)          # root: one named entry
    tree += struct.pack("<II", 0x80000000 | 88, 0x80000000 | 24)
    tree += struct.pack("<IIHHHH", 0, 0, 0, 0, 0, 1)          # names: one numbered entry
    tree += struct.pack("<II", res_id, 0x80000000 | 48)
    tree += struct.pack("<IIHHHH", 0, 0, 0, 0, 0, 1)          # languages
    tree += struct.pack("<II", language, 72)
    tree += struct.pack("<IIII", va + 100, len(data), 0, 0)   # data entry
    tree += struct.pack("<H", len(type_name)) + type_name.encode("utf-16-le")
    tree += bytes(100 - len(tree))
    tree += data
    raw_size = (len(tree) + 511) & ~511
    tree += bytes(raw_size - len(tree))

    dos = bytearray(64)
    dos[0:2] = b"MZ"
    dos[0x3C:0x40] = struct.pack("<I", 64)
    optional = bytearray(240)
    optional[0:2] = struct.pack("<H", 0x20B)
    optional[108:112] = struct.pack("<I", 16)
    optional[112 + 16:112 + 24] = struct.pack("<II", va, len(tree))
    coff = struct.pack("<HHIIIHH", machine, 1, 0, 0, 0, len(optional), 0x2022)
    headers_end = 64 + 4 + 20 + len(optional) + 40
    raw_at = (headers_end + 511) & ~511
    section = b".rsrc\0\0\0" + struct.pack("<IIIIIIHHI", len(tree), va, raw_size, raw_at, 0, 0, 0, 0, 0x40000040)
    image = bytes(dos) + b"PE\0\0" + coff + bytes(optional) + section
    image += bytes(raw_at - len(image))
    return image + bytes(tree)


def property_list_seeds(pipl):
    put("fuzz_property_list", "list", pipl)
    put("fuzz_property_list", "list_cut", pipl[:100])
    put("fuzz_property_list", "elf_module", elf_with_section(b".pipl", pipl))
    put("fuzz_property_list", "pe_module", pe_with_resource("PIPL", 16000, 1033, pipl))
    put("fuzz_property_list", "pe_other_machine", pe_with_resource("PIPL", 16000, 1033, pipl, machine=0x14C))


# ---- fuzz_image_load --------------------------------------------------------

# The first byte picks the extension, in the order of the tool's format table
# (tools/media/image_formats.cpp), then one the tool refuses.
IMAGE_EXTENSIONS = [".png", ".jpg", ".jpeg", ".tif", ".tiff", ".exr", ".ppm", ".pgm", ".pbm", ".pnm", ".dpx"]


def image_seeds():
    def index(ext):
        return bytes([IMAGE_EXTENSIONS.index(ext)])

    pattern = ["--pattern", "fill:topleft=0.1,0.9,0.3,1:topright=1,0,0,0.5:bottomleft=0,0,1,0:bottomright=1,1,1,1",
               "6x4", "4"]
    channels = {4: "R,G,B,A", 3: "R,G,B", 2: "R,A", 1: "R"}
    # (seed name, extension it is read as, channels, oiiotool arguments)
    variants = [
        ("png_rgba8", ".png", 4, ["-d", "uint8"]),
        ("png_rgb16", ".png", 3, ["-d", "uint16"]),
        ("png_grey_alpha8", ".png", 2, ["-d", "uint8"]),
        ("png_interlaced", ".png", 4, ["-d", "uint8", "--attrib", "png:interlace", "1"]),
        ("jpg_rgb", ".jpg", 3, ["-d", "uint8"]),
        ("jpeg_grey", ".jpeg", 1, ["-d", "uint8"]),
        ("jpg_progressive", ".jpg", 3, ["-d", "uint8", "--attrib", "jpeg:progressive", "1"]),
        ("tif_rgba8", ".tif", 4, ["-d", "uint8"]),
        ("tiff_rgb16_tiled", ".tiff", 3, ["-d", "uint16", "--tile", "16", "16"]),
        ("tif_grey_alpha_half", ".tif", 2, ["-d", "half"]),
        ("tif_float_zip", ".tif", 4, ["-d", "float", "--compression", "zip"]),
        ("exr_half", ".exr", 2, ["-d", "half"]),
        ("exr_float_tiled", ".exr", 4, ["-d", "float", "--tile", "16", "16"]),
        ("ppm_rgb8", ".ppm", 3, ["-d", "uint8"]),
        ("pgm_grey16", ".pgm", 1, ["-d", "uint16"]),
        ("pbm_bits", ".pbm", 1, ["-d", "uint8"]),
    ]
    # Content of the library's other readers under the tool's names: each
    # must be refused before that reader could run.
    foreign = [("bmp", ".png"), ("tga", ".png"), ("dpx", ".png"), ("hdr", ".exr"), ("sgi", ".tif"),
               ("ico", ".jpg"), ("dpx", ".dpx"), ("fits", ".ppm"), ("webp", ".png")]
    with tempfile.TemporaryDirectory() as tmp:
        for name, ext, nch, args in variants:
            path = os.path.join(tmp, "seed" + ext)
            subprocess.run(["oiiotool"] + pattern + ["--ch", channels[nch]] + args + ["-o", path], check=True)
            with open(path, "rb") as f:
                put("fuzz_image_load", "seed_" + name, index(ext) + f.read())
        for kind, ext in foreign:
            path = os.path.join(tmp, "foreign." + kind)
            done = subprocess.run(["oiiotool"] + pattern + ["--ch", "R,G,B", "-d", "uint8", "-o", path],
                                  stderr=subprocess.DEVNULL)
            if done.returncode != 0 or not os.path.exists(path):
                continue  # a writer this build of the library lacks
            with open(path, "rb") as f:
                put("fuzz_image_load", "foreign_%s_as%s" % (kind, ext.replace(".", "_")), index(ext) + f.read())
    # The hostile files of the tool's tests, under the names they attack.
    data = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "tools", "data")
    for fixture, ext in (("text_chunk_2gib.png", ".png"), ("progressive_30000x30000.jpg", ".jpg"),
                         ("dpx_user_data_2gib.png", ".png"), ("dpx_fuzzed_abort.png", ".png"),
                         ("strip_rows_beyond_height.tif", ".tif")):
        with open(os.path.join(data, fixture), "rb") as f:
            put("fuzz_image_load", "regression_" + os.path.splitext(fixture)[0], index(ext) + f.read())


# ---- fuzz_effect_render -----------------------------------------------------

def effect_render_seeds():
    # threads, width, height, flags (1 16-bit, 2 high, 4 extent), downsample
    # x y, pixel aspect n d, extent; then parameter bytes and pixels.
    def seed(threads, w, h, flags, dsx, dsy, n, d, extent, params):
        out = bytes([threads]) + struct.pack("<HH", w - 1, h - 1) + bytes([flags, dsx - 1, dsy - 1, n - 1, d - 1])
        out += struct.pack("<HHHH", *extent) + params
        return out + bytes(range(0, 256, 7))

    # Parameter bytes in registration order are opaque here; these patterns
    # reach each shape (the popup byte) at mid completion.
    mid = b"\x00\x80" * 3
    for name, shape in (("doors", 0), ("round", 1), ("square", 2)):
        params = mid + bytes([shape]) * 8 + b"\x40\x00\x20\x00" + bytes([shape]) * 8
        put("fuzz_effect_render", "high16_%s" % name, seed(2, 200, 120, 3, 1, 1, 1, 1, (0, 0, 0, 0), params))
        put("fuzz_effect_render", "draft8_%s_extent" % name, seed(1, 96, 64, 4, 2, 1, 1, 1, (5, 3, 40, 50), params))
    put("fuzz_effect_render", "wide_downsampled_pixel_ratio",
        seed(2, 192, 128, 3, 64, 1, 1, 4, (0, 0, 0, 0), b"\x00\x80\x00\x5a" + bytes(40)))


# ---- fuzz_command_line ------------------------------------------------------

def command_line_seeds():
    fields = lambda *f: b"\0".join(x.encode() for x in f)
    put("fuzz_command_line", "host_settings", bytes([0]) + fields("16", "high", "2,3", "10/11", "0,0,5,5", "ab"))
    put("fuzz_command_line", "host_settings_limits", bytes([0]) + fields("8", "draft", "64", "1/4", "1,2,3,4", "x"))
    kinds = ["completion", "direction", "reverse", "color", "center", "shape"]
    values = [("50", "0@0,100@47"), ("90", "0@0;-45@10,720@20"), ("on", "off@0,on@5"),
              ("ff8000", "#ffffff80@0,10,20,30,40@9"), ("100,50", "10,20@0,30,40@48"), ("round", "doors@0,3@4")]
    for index, (kind, (value, track)) in enumerate(zip(kinds, values)):
        put("fuzz_command_line", "value_" + kind, bytes([1 + 5 * index]) + fields(value, track))
    put("fuzz_command_line", "easing", bytes([3]) + fields("ease-in-out"))
    put("fuzz_command_line", "sequence", bytes([4]) + fields("dir/frame_%04d.png"))


def main():
    if len(sys.argv) == 2 and sys.argv[1] == "--without-module":
        image_seeds()
        effect_render_seeds()
        command_line_seeds()
        return
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    with open(sys.argv[1], "rb") as f:
        pipl = f.read()
    main_entry_seeds()
    property_list_seeds(pipl)
    image_seeds()
    effect_render_seeds()
    command_line_seeds()


if __name__ == "__main__":
    main()
