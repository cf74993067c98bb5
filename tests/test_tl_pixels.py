"""Pixel-format and pixel-component information, component values, image operations and feature bags."""
import pytest

from test_tl_sim import configure, lib, system, device  # noqa: F401


@pytest.mark.parametrize("name, bits, components, planes, inc, flags", [
    ("Mono8", 8, 1, 1, (1, 1), "mono"),
    ("Mono10p", 10, 1, 1, (1, 1), "mono"),
    ("RGB8", 24, 3, 1, (1, 1), "color"),
    ("BayerRG8", 8, 1, 1, (1, 1), "color bayer"),
    ("YCbCr422_8", 16, 3, 1, (2, 1), "color"),
    ("RGB8_Planar", 24, 3, 3, (1, 1), "color"),
])
def test_pixel_format_info(pk, name, bits, components, planes, inc, flags):
    member = getattr(pk.EZtPixelFormatNamingConvention, name)
    for key in (name, member, member.value):           # by name (text lookup), member and value
        info = pk.get_pixel_format_info(key)
        assert info.value is member and info.name == name
        assert (info.each_pixel_total_bit_count, info.each_pixel_total_component_count, info.plane_count) == (
            bits, components, planes)
        assert (info.pixel_increment_x, info.pixel_increment_y) == inc
        assert {f for f in ("mono", "color", "bayer") if getattr(info, "is_" + f)} == set(flags.split())


def test_pixel_format_details(pk):
    unknown = pk.get_pixel_format_info(pk.EZtPixelFormatNamingConvention.Unknown)
    assert unknown.value is pk.EZtPixelFormatNamingConvention.Unknown          # read as unsigned
    bayer = pk.get_pixel_format_info("BayerRG8")
    assert bayer.get_pixel_color_filter() is bayer.get_pixel_color_filter(0, 0)
    assert [bayer.get_pixel_color_filter(x, y).name for x, y in ((0, 0), (1, 0), (0, 1), (-1, -1))] == [
        "BayerRG", "BayerGR", "BayerGB", "BayerBG"]
    with pytest.raises(ValueError) as e:
        pk.PyZtPixelFormatInfo().name
    assert e.value.args == ()
    with pytest.raises(pk.PyZtError):
        pk.get_pixel_format_info("NoSuchFormat")
    with pytest.raises(ValueError):                     # refused, not cut to "Mono8"
        pk.get_pixel_format_info("Mono8\x00x")
    with pytest.raises(OverflowError):
        bayer.get_pixel_color_filter(2 ** 31)


def test_pixel_component_info(pk):
    info = pk.get_pixel_component_info(pk.EZtPixelComponent.Mono)
    assert info.value is pk.EZtPixelComponent.Mono and info.name == "Mono"
    assert pk.get_pixel_component_info(pk.EZtPixelComponent.Mono.value).value is pk.EZtPixelComponent.Mono
    with pytest.raises(TypeError, match="an integer is required"):
        pk.get_pixel_component_info("x")


def test_component_values_and_regions(pk):
    image = pk.PyZtImage.create_from_data(4, 2, pk.EZtPixelFormatNamingConvention.RGB8, bytes(range(24)))
    value = image.get_pixel_component_value(1, 1)
    assert value.count == 3
    assert [value.get_value(k) for k in range(3)] == [15, 16, 17]
    assert value.get_value_f(0) == 15.0 and value.get_pixel_component(0) is pk.EZtPixelComponent.R8
    with pytest.raises(OverflowError, match="can't convert negative value to size_t"):
        value.get_value(-1)
    roi = image.get_roi_image(1, 0, 2, 2)
    assert roi.is_releasable and bytes(roi.get_image_data()) == bytes([3, 4, 5, 6, 7, 8, 15, 16, 17, 18, 19, 20])
    image.release()
    with pytest.raises(ValueError):                     # the values lived in the image's memory
        value.count
    assert roi.width == 2                               # a region is a copy


@pytest.mark.parametrize("data, error, message", [
    (bytes(7), ValueError, "The length of the image_data is not correct. Expected: 8"),
    ([0] * 7 + [256], OverflowError, None),
    ([0] * 7 + [-1], OverflowError, "can't convert negative value to uint8_t"),
])
def test_create_from_data_refusals(pk, data, error, message):
    with pytest.raises(error) as e:
        pk.PyZtImage.create_from_data(4, 2, pk.EZtPixelFormatNamingConvention.Mono8, data)
    if message:
        assert str(e.value) == message


class Doubled(bytearray):
    """An exporter whose items are not its bytes: the copy must ask the items."""

    def __getitem__(self, index):
        return 2 * bytearray.__getitem__(self, index)


def flat_sources():
    import array
    import ctypes

    import numpy as np

    data = bytes(range(1, 25))
    wide = np.zeros(48, np.uint8)
    wide[::2] = list(data)
    return [
        ("bytes", data),
        ("bytearray", bytearray(data)),
        ("memoryview", memoryview(data)),
        ("numpy uint8", np.frombuffer(data, np.uint8)),
        ("numpy uint8 view", np.frombuffer(b"x" + data, np.uint8)[1:]),
        ("array.array B", array.array("B", data)),
        ("ctypes c_ubyte", (ctypes.c_ubyte * 24)(*data)),
        ("numpy strided", wide[::2]),
        ("numpy int16", np.frombuffer(data, np.uint8).astype(np.int16)),
        ("tuple", tuple(data)),
    ]


@pytest.mark.parametrize("name, data", flat_sources(), ids=[n for n, _ in flat_sources()])
def test_create_from_data_copies_buffers_as_items(pk, name, data):
    """Why: a flat buffer of unsigned bytes is copied whole; it must give exactly what the copy item by
    item gives, and any other input still goes item by item."""
    rgb8 = pk.EZtPixelFormatNamingConvention.RGB8
    whole = pk.PyZtImage.create_from_data(4, 2, rgb8, data)
    items = pk.PyZtImage.create_from_data(4, 2, rgb8, [data[i] for i in range(len(data))])
    assert bytes(whole.get_image_data()) == bytes(items.get_image_data()) == bytes(range(1, 25))


def test_create_from_data_asks_the_items_of_a_redefined_exporter(pk):
    image = pk.PyZtImage.create_from_data(4, 2, pk.EZtPixelFormatNamingConvention.Mono8, Doubled(range(8)))
    assert bytes(image.get_image_data()) == bytes(range(0, 16, 2))


def test_create_from_data_tells_what_a_frame_shaped_array_lacks(pk):
    """Why: a (height, width, 3) array has the height as its length; the message says what is expected."""
    np = pytest.importorskip("numpy")
    rgb8 = pk.EZtPixelFormatNamingConvention.RGB8
    with pytest.raises(ValueError) as e:
        pk.PyZtImage.create_from_data(4, 2, rgb8, np.zeros((2, 4, 3), np.uint8))
    assert str(e.value) == ("The length of the image_data is not correct. Expected: 24 (unsigned 8-bit items in one "
                            "dimension; got 3 dimensions, flatten it first)")
    flat = pk.PyZtImage.create_from_data(4, 2, rgb8, np.arange(24, dtype=np.uint8).reshape(2, 4, 3).reshape(-1))
    assert bytes(flat.get_image_data()) == bytes(range(24))


def test_components_and_computed_images(pk):
    mono = pk.EZtPixelFormatNamingConvention.Mono8
    a = pk.PyZtImage.create_from_data(4, 2, mono, bytes([10] * 8))
    b = pk.PyZtImage.create_from_data(4, 2, mono, [3] * 8)
    a.store_computed_image(pk.EZtOperationType.Subtraction, mono, a, b)
    assert bytes(a.get_image_data()) == bytes([7] * 8)
    rgb = pk.PyZtImage.create_from_data(2, 1, pk.EZtPixelFormatNamingConvention.RGB8, bytes([1, 2, 3, 4, 5, 6]))
    green = rgb.export_component_data(pk.EZtPixelComponent.G8)
    assert bytes(green.get_image_data()) == bytes([2, 5])
    rgb.clear_component_data(pk.EZtPixelComponent.R8)
    rgb.import_component_data(pk.EZtPixelComponent.B8, green)
    assert bytes(rgb.get_image_data()) == bytes([0, 2, 2, 0, 5, 5])
    borrowed_like = pk.PyZtImage()
    with pytest.raises(ValueError):
        borrowed_like.store_computed_image(0, mono, a, b)
    for call in (lambda: a.is_same_image(None), lambda: a.import_component_data(0, None)):
        with pytest.raises(TypeError, match="Cannot convert NoneType to pelkora.pelkora.PyZtImage"):
            call()
    with pytest.raises(ValueError):                     # an empty image never reaches the library
        a.is_same_image(pk.PyZtImage())


def test_feature_bag_round_trip(pk, device, tmp_path):
    nm = configure(device, width=128, height=16)
    with pk.create_featurebag() as bag:
        assert bag.store_nodemap_to_bag(nm) == 14
        text = bag.save_to_string()
        assert text.startswith("# Pelkora feature bag 1") and "Width\t128" in text
        nm.get_node("Width").value = 64
        bag.load(nm)
        assert nm.get_node("Width").value == 128
        path = tmp_path / "bag.txt"
        bag.save_to_file(str(path))
        assert path.read_text() == text
        with pk.create_featurebag() as other:
            other.store_file_to_bag(str(path))
            assert other.save_to_string() == text
        before = bag.save_to_string()
        with pytest.raises(pk.PyZtError):               # a malformed bag changes nothing
            bag.store_string_to_bag("Width 64\n")
        assert bag.save_to_string() == before
        bag.store_string_to_bag("Width\t64\n")
        nm.get_node("Width").value = 96
        bag.load(nm, None)                              # no verification
        assert nm.get_node("Width").value == 64
        assert bag.store_nodemap_to_bag(nm, 2) == 2
    with pytest.raises(ValueError):
        bag.save_to_string()
    assert bag.release() is None


@pytest.mark.parametrize("call, error", [
    (lambda bag, nm: bag.store_string_to_bag("Width\t64\x00Height\t2"), ValueError),   # never cut at the NUL
    (lambda bag, nm: bag.save_to_file("bag\udcff.txt"), ValueError),                 # never another file
    (lambda bag, nm: bag.store_string_to_bag(b"Width\t64"), TypeError),
    (lambda bag, nm: bag.store_string_to_bag(None), AttributeError),
    (lambda bag, nm: bag.load(None), TypeError),
    (lambda bag, nm: bag.load(42), TypeError),
    (lambda bag, nm: bag.store_nodemap_to_bag(nm, 2 ** 31), OverflowError),
    (lambda bag, nm: bag.load(type(nm)()), ValueError),                             # an unbound node map
])
def test_feature_bag_arguments(pk, device, call, error):
    with pk.create_featurebag() as bag:
        with pytest.raises(error):
            call(bag, device.remote_port.nodemap)


def test_feature_bag_load_names_a_refused_feature_once(pk, device):
    nm = device.remote_port.nodemap
    with pk.create_featurebag() as bag:
        bag.store_string_to_bag("Width\t-5\n")
        with pytest.raises(pk.PyZtError) as e:
            bag.load(nm)
    assert str(e.value) == "IZtFeatureBag::Load: Width: value -5 is less than the minimum 4 [ErrInvalidParameter -1009]"


@pytest.mark.parametrize("pixel_format, error, message", [
    (-1, OverflowError, "can't convert negative value to uint32_t"),
    (2 ** 32, OverflowError, "value too large to convert to uint32_t"),     # never cut to format 0
    (2 ** 64, OverflowError, None),
    ("Mono8", TypeError, "an integer is required"),
])
def test_computed_image_refuses_a_format_beyond_32_bits(pk, pixel_format, error, message):
    mono = pk.EZtPixelFormatNamingConvention.Mono8
    a = pk.PyZtImage.create_from_data(4, 2, mono, bytes([10] * 8))
    with pytest.raises(error) as e:
        a.store_computed_image(pk.EZtOperationType.Addition, pixel_format, a, a)
    if message:
        assert str(e.value) == message
    assert bytes(a.get_image_data()) == bytes([10] * 8) and a.pixel_format is mono


def test_computed_image_takes_the_largest_format_value(pk):
    """4294967295 is a 32-bit value: it reaches the library, which refuses the unknown format."""
    mono = pk.EZtPixelFormatNamingConvention.Mono8
    a = pk.PyZtImage.create_from_data(4, 2, mono, bytes([10] * 8))
    with pytest.raises(pk.PyZtError):
        a.store_computed_image(pk.EZtOperationType.Addition, 4294967295, a, a)


def test_feature_bag_on_a_released_device(pk, system):
    d = system.create_first_device()
    nm = d.remote_port.nodemap
    d.release()
    with pk.create_featurebag() as bag:
        with pytest.raises(ValueError):
            bag.store_nodemap_to_bag(nm)


def test_computed_image_of_another_size_keeps_a_live_view(pk):
    """Storing a result of another format reallocates: a view taken before keeps the old memory."""
    mono8, mono16 = pk.EZtPixelFormatNamingConvention.Mono8, pk.EZtPixelFormatNamingConvention.Mono16
    a = pk.PyZtImage.create_from_data(4, 2, mono8, bytes([10] * 8))
    b = pk.PyZtImage.create_from_data(4, 2, mono8, bytes([3] * 8))
    before = a.get_image_data()
    a.store_computed_image(pk.EZtOperationType.Addition, mono16, a, b)
    assert a.pixel_format is mono16 and a.get_image_data().nbytes == 16
    assert bytes(before) == bytes([10] * 8)


def test_list_refuses_a_released_stream(pk, device):
    stream = device.create_datastream()
    stream.release()
    with pytest.raises(ValueError):
        pk.PyZtDataStreamList().register(stream)
