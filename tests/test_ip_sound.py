"""Image processing under hostile use: releases from inside an argument's conversion, comparisons of subclasses
with foreign objects. What crashed runs in a subprocess under a time limit."""
import pytest

from conftest import run_python


def run_ok(code, timeout=120):
    result = run_python(code, timeout=timeout)
    assert result.returncode == 0, result.stderr[-3000:]
    return result.stdout


def test_release_inside_a_conversion_gives_the_bare_value_error():
    # Why: the setter, selector and subscription went on with the freed object after __index__ released it.
    out = run_ok("""
        import pelkora as pk

        class Releasing:
            def __init__(self, victim): self.victim = victim
            def __index__(self): self.victim.release(); return 1
            __int__ = __index__
            def __float__(self): self.victim.release(); return 1.0

        def refused(make, call):
            obj = make()
            try:
                call(obj, Releasing(obj))
            except ValueError as e:
                return e.args == ()
            return False

        gamma = lambda: pk.create_filter(pk.EZtFilterType.GammaCorrection)
        ccm = lambda: pk.create_filter(pk.EZtFilterType.ColorTransformation)
        filer = lambda: pk.create_filer(pk.EZtFilerType.StillImage)
        print(all([
            refused(gamma, lambda f, r: setattr(f, "gamma_value", r)),
            refused(ccm, lambda f, r: f.get_color_transformation_value(r)),
            refused(ccm, lambda f, r: f.set_color_transformation_value(r, 1.0)),
            refused(filer, lambda f, r: setattr(f, "quality", r)),
            refused(filer, lambda f, r: f.is_save_supported(r, 0)),
        ]))
    """)
    assert out.split() == ["True"]


def test_subclass_comparison_with_a_foreign_object():
    # Why: a subclass defining any comparison made == read the int as a wrapper (a crash).
    out = run_ok("""
        import pelkora as pk
        for make in (lambda: pk.create_converter(pk.EZtConverterType.PixelFormat),
                     lambda: pk.create_filer(pk.EZtFilerType.StillImage)):
            S = type("S", (type(make()),), {"__lt__": lambda self, other: True})
            for a, b in ((S(), 3), (3, S()), (S(), "x")):
                try:
                    a == b
                except TypeError as e:
                    print("Cannot convert" in str(e))
            print(S() == None, S() != make())
    """)
    assert out.split() == ["True"] * 3 + ["False", "True"] + ["True"] * 3 + ["False", "True"]


def test_released_filer_refuses_before_converting(pk):
    f = pk.create_filer(pk.EZtFilerType.StillImage)
    f.release()
    for call in (f.is_save_supported, f.is_load_supported):
        with pytest.raises(ValueError) as e:
            call("not a format", None)
        assert e.value.args == ()
