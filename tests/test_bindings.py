"""What the module body binds into the transport-layer and image-processing classes: the order of their
methods in the class dictionaries and the texts of their signature lines and property docstrings."""
import re

import pytest

EVENTS = ["register_callback", "deregister_callback", "deregister_callbacks", "get_registered_callbacks"]
FILTER_FRAME = ["__enter__", "__exit__", "release"]

BINDING_ORDER = {
    "PyZtPortURLInfo": [],
    "PyZtPortInfo": ["__cint__"],
    "PyZtPort": ["save_xml_file"],
    "PyZtFeatureBag": ["__enter__", "__exit__", "release", "store_nodemap_to_bag", "store_string_to_bag",
                       "store_file_to_bag", "load", "save_to_string", "save_to_file"],
    "PyZtPixelComponentValue": ["get_value", "get_pixel_component", "get_value_f"],
    "PyZtPixelComponentInfo": [],
    "PyZtPixelFormatInfo": ["get_pixel_color_filter"],
    "PyZtImage": ["__enter__", "__exit__", "release", "create_from_data", "create_buffer", "get_image_data",
                  "get_roi_image", "get_pixel_component_value", "clone", "clear_component_data",
                  "import_component_data", "export_component_data", "is_same_image", "store_computed_image"],
    "PyZtStreamBufferInfo": [],
    "PyZtStreamBuffer": ["__exit__", "release", "get_image", "get_chunk_nodemap", "start_event_acquisition",
                         "stop_event_acquisition"] + EVENTS,
    "PyZtDataStreamInfo": ["_dealloc__"],
    "PyZtDataStream": ["__exit__", "release", "retrieve_buffer", "start_acquisition", "stop_acquisition",
                       "start_event_acquisition", "stop_event_acquisition"] + EVENTS,
    "PyZtDataStreamList": ["release", "register", "deregister", "retrieve_buffer", "start_acquisition",
                           "stop_acquisition"],
    "PyZtDeviceInfo": [],
    "PyZtDevice": ["__exit__", "release", "create_datastream", "acquisition_start", "acquisition_stop",
                   "start_event_acquisition", "stop_event_acquisition"] + EVENTS,
    "PyZtDeviceList": ["release", "register", "deregister", "acquisition_start", "acquisition_stop"],
    "PyZtInterfaceInfo": [],
    "PyZtInterface": ["update_device_list", "get_device_info", "is_device_available", "create_device_by_id",
                      "create_device_by_index", "create_first_device", "start_event_acquisition",
                      "stop_event_acquisition"] + EVENTS,
    "PyZtSystemInfo": [],
    "PyZtSystem": ["__exit__", "release", "update_interface_list", "get_interface", "create_first_device",
                   "start_event_acquisition", "stop_event_acquisition"] + EVENTS,
    "PyZtSystemList": ["release", "register", "deregister", "create_first_device"],
    "PyZtConverterInfo": ["_dealloc__", "is_supported"],
    "PyZtConverter": ["convert", "copy_settings"],
    "PyZtPixelFormatConverter": FILTER_FRAME,
    "PyZtReverseConverter": FILTER_FRAME,
    "PyZtFilterInfo": ["_dealloc__", "is_supported"],
    "PyZtFilter": ["_dealloc__", "apply_filter", "copy_settings"],
    "PyZtBalanceRatioFilter": FILTER_FRAME + ["get_balance_ratio", "set_balance_ratio",
                                              "get_offset_level_before_gain", "set_offset_level_before_gain",
                                              "get_offset_level_after_gain", "set_offset_level_after_gain"],
    "PyZtChromaSuppressionFilter": FILTER_FRAME + ["get_threshold_value", "set_threshold_value",
                                                   "get_suppression_value", "set_suppression_value"],
    "PyZtColorTransformationFilter": FILTER_FRAME + ["get_color_transformation_value",
                                                     "set_color_transformation_value"],
    "PyZtEdgeEnhancementFilter": FILTER_FRAME,
    "PyZtFlatFieldCorrectionFilter": FILTER_FRAME,
    "PyZtGammaCorrectionFilter": FILTER_FRAME,
    "PyZtNoiseReductionFilter": FILTER_FRAME,
    "PyZtSNMeasurementResultItem": [],
    "PyZtSNMeasurementResult": [],
    "PyZtSNMeasurementFilter": FILTER_FRAME + ["clear_grabbed_image", "retrieve_measurement_result"],
    "PyZtGraphData": ["__enter__", "__exit__", "get_graph_info_uint32", "get_graph_info_float64", "get_graph_data"],
    "PyZtGraphDataList": ["__enter__", "__exit__", "get_data_at", "is_save_supported", "save", "load"],
    "PyZtGraphDataFilter": FILTER_FRAME + ["get_list"],
    "PyZtImageAveragingFilter": FILTER_FRAME + ["get_averaged_image", "clear_image_data"],
    "PyZtDefectivePixelInformation": [],
    "PyZtDefectivePixelDetectionResult": [],
    "PyZtDefectivePixelDetectionFilter": FILTER_FRAME + ["get_detection_result", "clear_detection_result",
                                                         "get_threshold", "set_threshold"],
    "PyZtLevelAdjustPointInfo": [],
    "PyZtLevelAdjustmentFilter": FILTER_FRAME + ["get_level_adjustment_correction_points",
                                                 "set_level_adjustment_correction_points"],
    "PyZtFilerInfo": ["_dealloc__"],
    "PyZtFiler": ["_dealloc__", "copy_settings"],
    "PyZtStillImageFiler": FILTER_FRAME + ["is_save_supported", "is_load_supported", "save", "load"],
    "PyZtVideoFiler": FILTER_FRAME + ["register_filename", "register_image", "reset"] + EVENTS,
}

# Names a class holds from its making keep that place, ahead of the methods bound after them.
MADE_WITH_CLASS = {"__enter__", "__exit__", "__cint__", "_dealloc__", "create_from_data", "create_buffer"}


@pytest.mark.parametrize("cls, names", BINDING_ORDER.items())
def test_class_dictionary_order(pk, cls, names):
    """Each class's own methods come before the callback methods, and in binding order (vars(cls))."""
    function_type = type(pk.PyIValue.to_string)
    bound = [k for k, v in vars(getattr(pk, cls)).items()
             if type(getattr(v, "__func__", v)) is function_type and k not in ("__reduce__", "__setstate__")]
    assert bound == [n for n in names if n in MADE_WITH_CLASS] + [n for n in names if n not in MADE_WITH_CLASS]


@pytest.mark.parametrize("dotted, line", [
    ("PyZtImage.create_buffer",
     "PyZtImage.create_buffer(width, height, pixel_format, initialize_memory=EZtMemoryInitialization.DoNothing)"),
    ("PyZtImage.create_from_data",
     "PyZtImage.create_from_data(image_width, image_height, image_pixel_format, image_data=None)"),
])
def test_static_constructor_signature_lines(pk, dotted, line):
    cls, name = dotted.split(".")
    assert getattr(pk, cls).__dict__[name].__func__.__doc__.split("\n")[0] == line


def writable_properties(pk, families):
    for name, cls in vars(pk).items():
        if isinstance(cls, type) and issubclass(cls, families) and cls not in families:
            for prop, p in vars(cls).items():
                if type(p).__name__ == "getset_descriptor" and not prop.startswith("__") and \
                        p.__set__ is not None and prop not in ("info", "nodemap"):
                    yield cls, prop, p


def test_writable_properties_end_with_their_result_type(pk):
    """Every settable converter, filter and filer property documents its type with ':rtype:'."""
    families = (pk.PyZtConverter, pk.PyZtFilter, pk.PyZtFiler)
    seen = 0
    for cls, prop, p in writable_properties(pk, families):
        lines = p.__doc__.split("\n")
        m = re.fullmatch(rf"{cls.__name__}\.{prop}: (\w+)", lines[0])
        if not m or ":setter:" not in p.__doc__:
            continue                                     # read-only ones are checked below
        seen += 1
        assert [s.strip() for s in lines[-3:]] == [lines[-3].strip(), f":rtype: {m.group(1)}", ""], (cls, prop)
        assert ":type:" not in p.__doc__
    assert seen > 20


@pytest.mark.parametrize("dotted, doc", [
    ("PyZtColorTransformationFilter.hue_correction",
     "PyZtColorTransformationFilter.hue_correction: float\n\n        Property: Hue correction.\n\n        "
     ":getter: Returns the value.\n        :setter: Sets the value.\n        :rtype: float\n        "),
    ("PyZtColorTransformationFilter.saturation_correction",
     "PyZtColorTransformationFilter.saturation_correction: float\n\n        Property: Saturation correction.\n\n"
     "        :getter: Returns the value.\n        :setter: Sets the value (-180.0 ~ 180.0).\n        "
     ":rtype: float\n        "),
    ("PyZtPixelFormatConverter.destination_pixel_format",
     "PyZtPixelFormatConverter.destination_pixel_format: EZtPixelFormatNamingConvention\n\n        Property: "
     "Destination pixel format.\n\n        :getter: Returns the value.\n        :setter: Sets the value.\n        "
     ":rtype: EZtPixelFormatNamingConvention\n        "),
    ("PyZtStillImageFiler.compression_level",
     "PyZtStillImageFiler.compression_level: int\n\n        Property: Compression level for PNG files.\n\n        "
     ":getter: Returns the value.\n        :setter: Sets the value.\n        :rtype: int\n        "),
    ("PyZtSNMeasurementResultItem.pixel_component",
     "PyZtSNMeasurementResultItem.pixel_component: EZtPixelComponent\n\n        Property: Pixel component.\n\n"
     "        :getter: Returns the value.\n        :rtype: EZtPixelComponent\n        "),
])
def test_property_docstrings(pk, dotted, doc):
    cls, name = dotted.split(".")
    assert vars(getattr(pk, cls))[name].__doc__ == doc
