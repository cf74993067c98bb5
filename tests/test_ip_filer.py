"""Filers: the factory, the wrapper's life cycle and checks, and still images written and read back by
independent readers and by load; hostile files and failed saves."""
import errno
import hashlib
import io
import os
import struct

import numpy as np
import pytest
import tifffile
from PIL import Image

from ip_support import camera_picture, image, pillow_jpeg_psnr, pixels, psnr

RNG = np.random.default_rng(11)


@pytest.fixture
def PF(pk):
    return pk.EZtPixelFormatNamingConvention


@pytest.fixture
def FF(pk):
    return pk.EZtStillImageFileFormat


@pytest.fixture
def sf(pk, ts):
    f = pk.create_filer(pk.EZtFilerType.StillImage)
    yield f
    ts.sim_clear_faults()
    f.release()


# ---- factory and life cycle ----------------------------------------------------------------------------------

def test_factory(pk):
    for arg, cls in [(pk.EZtFilerType.StillImage, pk.PyZtStillImageFiler), (0, pk.PyZtStillImageFiler),
                     (pk.EZtFilerType.Video, pk.PyZtVideoFiler), (1, pk.PyZtVideoFiler)]:
        with pk.create_filer(filer_type=arg) as f:
            assert type(f) is cls and f.info.filer_type is pk.EZtFilerType(int(f.info.filer_type.value))
    assert pk.create_filer(pk.EZtFilerType.Count) is None and pk.create_filer(2) is None
    for bad in (-1, 3, "StillImage"):
        with pytest.raises(ValueError):
            pk.create_filer(bad)


@pytest.mark.parametrize("fault, message", [("sim_return_null", "NULL pointer dereferenced"),
                                            ("sim_return_other_kind", "Unexpected type in dynamic cast")])
def test_factory_refuses_a_missing_or_foreign_object(pk, ts, fault, message):
    ts.sim_reset_counters()
    getattr(ts, fault)("CreateIZtFiler")
    with pytest.raises(pk.PyZtError, match=message):
        pk.create_filer(1)
    assert ts.sim_counters()["release"] == (1 if fault == "sim_return_other_kind" else 0)


@pytest.mark.parametrize("cls", ["PyZtStillImageFiler", "PyZtVideoFiler"])
def test_an_empty_filer_refuses_everything_but_release(pk, cls):
    f = getattr(pk, cls)(1, 2)
    for name in ("info", "nodemap", "quality"):
        with pytest.raises(ValueError):
            getattr(f, name)
    assert f.release() is None and f._dealloc__() is None and f.__exit__(None, None, None) is None
    assert f == getattr(pk, cls)()


def test_views_of_a_released_filer_never_reach_the_library(pk, sf):
    # Why: the information view and the node map kept raw pointers into the released filer.
    info, nodemap = sf.info, sf.nodemap
    quality = nodemap.get_node("Quality").get()
    assert sf.info is info and sf.nodemap is nodemap and info.filer_name == "StillImageFiler"
    assert quality.value == sf.quality
    sf.release()
    for use in (lambda: info.filer_type, lambda: info.filer_name, lambda: sf.nodemap, lambda: quality.value,
                lambda: nodemap.get_node("Quality")):
        with pytest.raises(ValueError) as e:
            use()
        assert e.value.args == ()


def test_equality_hash_and_copy_settings(pk, sf):
    other = pk.create_filer(0)
    assert sf == sf and sf != other and sf != None and not sf == None  # noqa: E711
    with pytest.raises(TypeError, match="Cannot convert int to pelkora.pelkora.PyZtFiler"):
        sf == 3
    with pytest.raises(TypeError):
        hash(sf)
    other.quality, other.compression_level = 33, 2
    sf.copy_settings(other)
    assert (sf.quality, sf.compression_level) == (33, 2)
    with pytest.raises(TypeError, match="Cannot convert NoneType to pelkora.pelkora.PyZtFiler"):
        sf.copy_settings(None)
    other.release()
    with pytest.raises(ValueError) as e:  # Why: a released source handed an unset pointer to the library.
        sf.copy_settings(other)
    assert e.value.args == ()


def test_settings(pk, sf):
    sf.quality = 2.9
    assert sf.quality == 2
    with pytest.raises(OverflowError, match="can't convert negative value to uint32_t"):
        sf.quality = -1
    for name, bad in (("quality", 0), ("quality", 101), ("compression_level", 10)):
        before = getattr(sf, name)
        with pytest.raises(pk.PyZtError, match=str(bad)):
            setattr(sf, name, bad)
        assert getattr(sf, name) == before
    with pytest.raises(NotImplementedError, match="__del__"):
        del sf.quality


# ---- file names and image arguments --------------------------------------------------------------------------

class Name(str):
    pass


@pytest.mark.parametrize("name, error, message", [
    # Why: the name used to be cut at the NUL, writing another file.
    ("a\0b.png", ValueError, "filename contains a NUL character"),
    # Why: unencodable characters used to be dropped silently.
    ("a\udc80.png", ValueError, "filename cannot be encoded as UTF-8"),
    (None, AttributeError, None),
    (Name("a.png"), TypeError, None),
])
def test_file_names_are_never_changed(pk, sf, tmp_path, name, error, message):
    img = image(pk, np.zeros((2, 2), np.uint8), "Mono8")
    target = name if not isinstance(name, str) or type(name) is not str else str(tmp_path / name)
    with pytest.raises(error) as saved:
        sf.save(img, 4, target)
    with pytest.raises(error) as loaded:
        sf.load(target)
    if message:
        assert str(saved.value) == str(loaded.value) == message
    assert os.listdir(tmp_path) == []


@pytest.mark.parametrize("what", ["empty", "released"])
def test_an_unusable_image_is_the_bare_value_error(pk, sf, tmp_path, what):
    # Why: such an image used to hand an unset pointer to the library.
    img = pk.PyZtImage() if what == "empty" else image(pk, np.zeros((2, 2), np.uint8), "Mono8")
    if what == "released":
        img.release()
    with pytest.raises(ValueError) as e:
        sf.save(img, 4, str(tmp_path / "x.png"))
    assert e.value.args == ()
    with pytest.raises(TypeError, match="Cannot convert NoneType to pelkora.pelkora.PyZtImage"):
        sf.save(None, 4, str(tmp_path / "x.png"))


def test_members_and_integers_pass_the_same_values(pk, sf, PF, FF):
    assert sf.is_save_supported(PF.RGB8, FF.PNG) and sf.is_save_supported(PF.RGB8.value, 4)
    assert not sf.is_save_supported(PF.Unknown, FF.PNG) and not sf.is_save_supported(4294967295, 4)
    assert sf.is_load_supported(PF.Mono16, FF.TIFF) and not sf.is_load_supported(PF.Mono8, FF.CSV)


# ---- every still format, written and read back -------------------------------------------------------------------

def mono8():
    return RNG.integers(0, 256, (6, 10), dtype=np.uint8)


def mono16():
    return RNG.integers(0, 65536, (6, 10), dtype=np.uint16)


def rgb8():
    return RNG.integers(0, 256, (6, 10, 3), dtype=np.uint8)


def rgb16():
    return RNG.integers(0, 65536, (6, 10, 3), dtype=np.uint16)


def rgba8():
    return RNG.integers(0, 256, (6, 10, 4), dtype=np.uint8)


def smooth8(channels=0):
    """A smooth picture: what JPEG is made for (noise would measure only its quantisation)."""
    y, x = np.mgrid[0:6, 0:10]
    planes = [(20 * x + 10 * y + 30 * k) % 256 for k in range(max(channels, 1))]
    return np.stack(planes, -1).astype(np.uint8) if channels else planes[0].astype(np.uint8)


def read_pillow(path):
    return np.asarray(Image.open(path))


def read_tiff(path):
    return tifffile.imread(path)


# file format, pixel format, pixels, independent reader, what load gives back (format, how to compare)
CASES = [
    ("TarvoRaw", "Mono8", mono8, None, "Mono8"),
    ("TarvoRaw", "RGB16", rgb16, None, "RGB16"),
    ("Bitmap", "Mono8", mono8, read_pillow, "Mono8"),
    ("Bitmap", "RGB8", rgb8, read_pillow, "BGR8"),
    ("Bitmap", "BGR8", rgb8, lambda p: read_pillow(p)[..., ::-1], "BGR8"),
    ("JPEG", "Mono8", smooth8, read_pillow, "Mono8"),
    ("JPEG", "RGB8", lambda: smooth8(3), read_pillow, "RGB8"),
    ("TIFF", "Mono8", mono8, read_tiff, "Mono8"),
    ("TIFF", "Mono16", mono16, read_tiff, "Mono16"),
    ("TIFF", "RGB8", rgb8, read_tiff, "RGB8"),
    ("TIFF", "RGB16", rgb16, read_tiff, "RGB16"),
    ("PNG", "Mono8", mono8, read_pillow, "Mono8"),
    ("PNG", "Mono16", mono16, read_pillow, "Mono16"),
    ("PNG", "RGB8", rgb8, read_pillow, "RGB8"),
    ("PNG", "BGR8", rgb8, lambda p: read_pillow(p)[..., ::-1], "RGB8"),
    ("PNG", "RGBa8", rgba8, read_pillow, "RGBa8"),
    ("CSV", "Mono16", mono16, lambda p: np.loadtxt(p, delimiter=",", dtype=np.uint16, ndmin=2), None),
]


@pytest.mark.parametrize("ff, fmt, make, reader, loaded", CASES, ids=[f"{c[0]}-{c[1]}" for c in CASES])
def test_every_format_is_read_back_by_others_and_by_load(pk, sf, PF, FF, tmp_path, ff, fmt, make, reader, loaded):
    a = make()
    path = str(tmp_path / f"image.{ff.lower()}")
    sf.quality = 95
    sf.save(image(pk, a, fmt), getattr(FF, ff), path)
    lossy = ff == "JPEG"
    if reader:
        theirs = reader(path)
        assert theirs.shape == a.shape
        assert psnr(theirs, a) > 35 if lossy else (theirs == a).all()
    if loaded is None:
        with pytest.raises(pk.PyZtError):
            sf.load(path)
        return
    img = sf.load(path)
    assert img.pixel_format is getattr(PF, loaded) and (img.width, img.height) == (10, 6)
    expected = a[..., ::-1] if (fmt[:3] == "RGB") != (loaded[:3] == "RGB") and a.ndim == 3 else a
    ours = pixels(img, a.dtype, a.shape[2] if a.ndim == 3 else 1)
    assert psnr(ours, expected) > 35 if lossy else (ours == expected).all()


@pytest.mark.parametrize("quality", [75, 90, 95])
@pytest.mark.parametrize("fmt", ["Mono8", "RGB8", "BGR8"])
def test_jpeg_is_as_good_as_a_standard_encoder(pk, sf, FF, tmp_path, fmt, quality):
    """Why: the fast DCT left JPEGs 1.2-6.6 dB below a standard encoder at the same quality and subsampling."""
    a = camera_picture(96, 128, 1 if fmt == "Mono8" else 3)
    path = str(tmp_path / "a.jpg")
    sf.quality = quality
    sf.save(image(pk, a[..., ::-1] if fmt == "BGR8" else a, fmt), FF.JPEG, path)
    with Image.open(path) as im:
        ours = np.asarray(im)
    assert abs(psnr(ours, a) - pillow_jpeg_psnr(a, quality)) <= 0.2


def test_tiff_strips_hold_many_rows(pk, sf, FF, tmp_path):
    """Why: one row per strip made saves slow and the strip table as long as the image; strips of about
    64 KiB, the last one short, must still read back exactly, red and blue in place."""
    a = RNG.integers(0, 256, (100, 300, 3), dtype=np.uint8)
    path = str(tmp_path / "strips.tif")
    sf.save(image(pk, a, "BGR8"), FF.TIFF, path)
    with tifffile.TiffFile(path) as t:
        page = t.pages[0]
        assert page.rowsperstrip == 65536 // (300 * 3) and len(page.dataoffsets) == 2
        assert (page.asarray() == a[..., ::-1]).all()
    assert (pixels(sf.load(path), np.uint8, 3) == a[..., ::-1]).all()


def samples(shape, dtype, bits):
    """Fixed samples of `bits` bits that touch every byte value, the same on every machine."""
    v = (np.arange(int(np.prod(shape)), dtype=np.uint64) * 2654435761 + 12345) >> np.uint64(7)
    return (v % (1 << bits)).astype(dtype).reshape(shape)


# file format, pixel format, shape, the first 16 hex digits of the file's SHA-256 (sizes in the comments)
SAVED_BYTES = [
    ("TarvoRaw", "Mono8", (7, 13), "56b8e45f93db2642"),  # 139
    ("TarvoRaw", "RGB16", (7, 13, 3), "c8b9aa6f2be0af98"),  # 594
    ("TarvoRaw", "BGRa8", (7, 13, 4), "4e696adf6e89c247"),  # 412
    ("Bitmap", "Mono8", (7, 13), "5a5d1569a25b96ae"),  # 1190
    ("Bitmap", "RGB8", (7, 13, 3), "398efa596566b212"),  # 334
    ("Bitmap", "BGR8", (7, 13, 3), "4e83c288ad5c589e"),  # 334
    ("Bitmap", "RGBa8", (7, 13, 4), "bd78d2339e9a9410"),  # 486
    ("Bitmap", "BGRa8", (7, 13, 4), "77f8fb4adac53621"),  # 486
    ("TIFF", "Mono8", (7, 13), "6603973e98128f4f"),  # 238
    ("TIFF", "Mono12", (7, 13), "2be5a2a5875a51d5"),  # 328
    ("TIFF", "Mono16", (7, 13), "67b409b5cd37acdc"),  # 328
    ("TIFF", "RGB8", (7, 13, 3), "1eb6cbb0ba98688f"),  # 432
    ("TIFF", "BGR8", (7, 13, 3), "a31f4db8563b3d2d"),  # 432
    ("TIFF", "RGB16", (7, 13, 3), "cfced56c46a2be3f"),  # 704
    ("TIFF", "BGR16", (7, 13, 3), "143edd6fdbff273e"),  # 704
    ("TIFF", "RGBa8", (7, 13, 4), "0382e694af07d626"),  # 538
    ("TIFF", "RGB8", (250, 301, 3), "07e020447fdbbf44"),  # 225932
    ("CSV", "Mono8", (7, 13), "08e99239e231179d"),  # 322
    ("CSV", "Mono16", (7, 13), "0726dcd637aed5bd"),  # 525
    ("CSV", "RGB8", (7, 13, 3), "e048caba71a6b871"),  # 972
    ("CSV", "BayerRG12", (7, 14), "43fc4af0fa4176e3"),  # 464
]


@pytest.mark.parametrize("ff, fmt, shape, digest", SAVED_BYTES, ids=[f"{c[0]}-{c[1]}-{c[2][0]}" for c in SAVED_BYTES])
def test_saved_files_keep_their_bytes(pk, sf, FF, tmp_path, ff, fmt, shape, digest):
    """Why: saves went from a file built in memory to one streamed to disk, which must not change a byte (the
    digests are those of the files built in memory). PNG and JPEG hang on their libraries' versions."""
    wide = fmt.endswith(("12", "16"))
    a = samples(shape, np.uint16 if wide else np.uint8, 12 if fmt.endswith("12") else 16 if wide else 8)
    path, img = tmp_path / "saved", image(pk, a, fmt)
    sf.save(img, getattr(FF, ff), str(path))
    assert hashlib.sha256(path.read_bytes()).hexdigest()[:16] == digest
    assert bytes(img.get_image_data()) == a.tobytes()  # written from, never changed


def test_tarvo_raw_header(pk, sf, FF, tmp_path):
    path = tmp_path / "a.raw"
    sf.save(image(pk, mono16(), "Mono16"), FF.TarvoRaw, str(path))
    data = path.read_bytes()
    magic, header, fmt, w, h, pitch, size = struct.unpack_from("<8sIIQQQQ", data)
    assert (magic, header, w, h, pitch, size) == (b"ZTRAWIM1", 48, 10, 6, 20, 120) and len(data) == 48 + 120


def test_load_returns_new_images_that_outlive_the_filer(pk, sf, FF, tmp_path):
    path = str(tmp_path / "a.png")
    sf.save(image(pk, mono8(), "Mono8"), FF.PNG, path)
    a, b = sf.load(path), sf.load(path)
    sf.release()
    assert a is not b and a.is_releasable and bytes(a.get_image_data()) == bytes(b.get_image_data())


# ---- hostile files and failed saves ------------------------------------------------------------------------------

def raw_header(w, h, pitch, size, fmt=0x01080001, header=48):
    return struct.pack("<8sIIQQQQ", b"ZTRAWIM1", header, fmt, w, h, pitch, size)


def png_bytes(w, h):
    buf = io.BytesIO()
    Image.new("L", (w, h)).save(buf, "PNG")
    return buf.getvalue()


HOSTILE = {
    "empty": b"",
    "wrong magic": b"NOTANIMAGE" * 10,
    "raw size beyond the file": raw_header(100, 100, 100, 10000) + b"\0" * 16,
    "raw width x height overflow": raw_header(2**40, 2**40, 2**40, 0),
    "raw zero sizes": raw_header(0, 0, 0, 0),
    "raw header size beyond the file": raw_header(2, 2, 2, 4, header=2**31) + b"\0" * 4,
    "raw pitch below the format": raw_header(8, 2, 1, 2) + b"\0" * 2,
    "bitmap dimensions beyond the file": b"BM" + struct.pack("<IHHI", 70, 0, 0, 54)
    + struct.pack("<IiiHHIIiiII", 40, 60000, 60000, 1, 24, 0, 0, 0, 0, 0, 0) + b"\0" * 16,
    "truncated png": png_bytes(64, 64)[:60],
    "png bomb header": png_bytes(4, 4)[:16] + struct.pack(">II", 1 << 30, 1 << 30) + png_bytes(4, 4)[24:],
    "truncated jpeg": b"\xff\xd8\xff\xe0" + b"\0" * 20,
    "tiff without directory": b"II*\0" + struct.pack("<I", 10**6),
}


@pytest.mark.parametrize("name", HOSTILE)
def test_hostile_files_are_refused(pk, sf, tmp_path, name):
    path = tmp_path / "bad"
    path.write_bytes(HOSTILE[name])
    with pytest.raises(pk.PyZtError):
        sf.load(str(path))


@pytest.mark.parametrize("target", ["missing/file.png", ".", "fifo"])
def test_what_is_not_a_readable_file_is_refused(pk, sf, tmp_path, target):
    os.mkfifo(tmp_path / "fifo")  # refused at once, never waited on
    with pytest.raises(pk.PyZtError):
        sf.load(str(tmp_path / target))


@pytest.mark.parametrize("ff", ["TarvoRaw", "Bitmap", "JPEG", "TIFF", "PNG", "CSV"])
def test_a_failed_save_leaves_an_existing_file_intact(pk, ts, sf, FF, tmp_path, ff):
    path = tmp_path / "keep"
    path.write_bytes(b"precious")
    ts.sim_fail_next_file_write(errno.ENOSPC)
    with pytest.raises(pk.PyZtError):
        sf.save(image(pk, mono8(), "Mono8"), getattr(FF, ff), str(path))
    assert path.read_bytes() == b"precious" and os.listdir(tmp_path) == ["keep"]
    with pytest.raises(pk.PyZtError):  # refused before anything is written
        sf.save(image(pk, mono16(), "Mono10"), FF.JPEG, str(path))
    assert path.read_bytes() == b"precious" and os.listdir(tmp_path) == ["keep"]


def test_bound_and_released_wrappers_survive_odd_arguments(tmp_path):
    # Every member of bound converters and filers, their information views and node maps, alive and after
    # release, with odd arguments: each call works or raises. A subprocess, so a crash fails only this test.
    script = f"""
import itertools, os
import numpy as np
import pelkora.pelkora as pk
os.chdir({str(tmp_path)!r})
odd = [None, 0, -1, 2**63, 1.5, float("nan"), "x", "a\\0b", "\\udc80", b"x", [], pk.EGCAccessMode.RO, object()]
img = pk.PyZtImage.create_from_data(8, 4, pk.EZtPixelFormatNamingConvention.Mono8, bytes(32))
odd.append(img)
calls = 0
def hammer(obj):
    global calls
    for name in dir(type(obj)):
        if name.startswith("__") and name not in ("__enter__", "__exit__", "__eq__"):
            continue
        try:
            attr = getattr(obj, name)
        except Exception:
            continue
        if callable(attr):
            for args in itertools.chain([()], ((a,) for a in odd), itertools.product(odd[:4] + [img], repeat=2),
                                        itertools.product([img], odd, odd[:3])):
                calls += 1
                try:
                    attr(*args)
                except Exception:
                    pass
        else:
            for v in odd:
                try:
                    setattr(obj, name, v)
                except Exception:
                    pass
for release in (False, True):
    objs = [pk.create_converter(0), pk.create_converter(1), pk.create_filer(0), pk.create_filer(1)]
    objs[3].register_filename("v.avi")
    views = [v for o in objs for v in (o.info, o.nodemap)]
    nodes = [objs[0].nodemap.get_node(n) for n in objs[0].nodemap.get_nodes_name()]
    if release:
        for o in objs:
            o.release()
    for o in objs + views + nodes:
        hammer(o)
print("survived", calls > 1000)
"""
    from conftest import run_python
    result = run_python(script, timeout=600)
    assert result.returncode == 0, result.stderr[-3000:]
    assert result.stdout.split() == ["survived", "True"]
