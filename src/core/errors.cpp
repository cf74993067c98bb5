// errors.cpp — message texts and the library-exception translation.
#include "core/errors.h"
#include "core/parking.h"

#include "GCBase/exceptions.h"
#include "core/args.h"
#include "core/call_frame.h"
#include "core/ref.h"
#include "core/state.h"

#include <ios>
#include <new>
#include <stdexcept>
#include <typeinfo>

namespace pelkora::core {

// Builds messages such as "f() takes exactly 1 positional argument (2 given)": the function name
// is cut at 200 characters, the qualifier at 8, and "%.1s" adds "s" unless expected is 1. Like
// every raise_ helper here it returns nullptr, so a caller can write `return raise_...(...)`.
PyObject* raise_arg_count_text(const char* func, const char* more_or_less, Py_ssize_t expected, Py_ssize_t given) {
    PyErr_Format(PyExc_TypeError, "%.200s() takes %.8s %zd positional argument%.1s (%zd given)", func, more_or_less,
                 expected, expected == 1 ? "" : "s", given);
    return nullptr;
}

// Picks the wording from the bounds. With exact set, only min is shown. Otherwise a count below
// min is shown against min, and any other count against max: min 1, max 3, given 5 gives "takes at
// most 3 positional arguments (5 given)".
PyObject* raise_arg_count(const char* func, bool exact, Py_ssize_t min, Py_ssize_t max, Py_ssize_t given) {
    if (exact) return raise_arg_count_text(func, "exactly", min, given);
    if (given < min) return raise_arg_count_text(func, "at least", min, given);
    return raise_arg_count_text(func, "at most", max, given);
}

PyObject* raise_unexpected_keyword(const char* func, PyObject* key) {
    // "%U" formats a Python str object, so key must be a str rather than a C string; the same
    // holds in raise_multiple_values below.
    PyErr_Format(PyExc_TypeError, "%s() got an unexpected keyword argument '%U'", func, key);
    return nullptr;
}

PyObject* raise_multiple_values(const char* func, PyObject* key) {
    PyErr_Format(PyExc_TypeError, "%s() got multiple values for keyword argument '%U'", func, key);
    return nullptr;
}

PyObject* raise_keywords_not_strings(const char* func) {
    PyErr_Format(PyExc_TypeError, "%.200s() keywords must be strings", func);
    return nullptr;
}

PyObject* raise_needs_argument(const char* func) {
    PyErr_Format(PyExc_TypeError, "%.200s() needs an argument", func);
    return nullptr;
}

PyObject* raise_no_keywords(const char* func) {
    PyErr_Format(PyExc_TypeError, "%.200s() takes no keyword arguments", func);
    return nullptr;
}

PyObject* raise_no_arguments(const char* func, Py_ssize_t given) {
    PyErr_Format(PyExc_TypeError, "%.200s() takes no arguments (%zd given)", func, given);
    return nullptr;
}

// A RuntimeError rather than a TypeError, since the fault lies in the declaration and not in the
// caller's arguments.
PyObject* raise_too_many_params(const char* func, size_t limit) {
    PyErr_Format(PyExc_RuntimeError, "%s declares more than %zu parameters", func, limit);
    return nullptr;
}

// The message names the argument's actual type through its tp_name, and each name is cut at 200
// characters.
PyObject* raise_arg_type(const char* arg, const char* expected, PyObject* got) {
    PyErr_Format(PyExc_TypeError, "Argument '%.200s' has incorrect type (expected %.200s, got %.200s)", arg, expected,
                 Py_TYPE(got)->tp_name);
    return nullptr;
}

PyObject* raise_not_initialised(const char* cls) {
    PyErr_Format(PyExc_RuntimeError, "%s is not initialised", cls);
    return nullptr;
}

PyObject* raise_call_in_progress(const char* cls) {
    PyErr_Format(PyExc_RuntimeError, "%s: a call on this object is already running on this thread", cls);
    return nullptr;
}

PyObject* raise_call_busy_under_lock(const char* cls) {
    PyErr_Format(PyExc_RuntimeError,
                 "%s: a call on this object is running on another thread; a thread holding a node-map lock does "
                 "not wait for it",
                 cls);
    return nullptr;
}

PyObject* raise_not_defined(const char* name) {
    PyErr_Format(PyExc_NameError, "name '%s' is not defined", name);
    return nullptr;
}

PyObject* raise_tuple_index() {
    PyErr_SetString(PyExc_IndexError, "tuple index out of range");
    return nullptr;
}

PyObject* raise_integer_required() {
    PyErr_SetString(PyExc_TypeError, "an integer is required");
    return nullptr;
}

// The trailing period is part of the message text.
PyObject* raise_not_member(const char* arg, const char* enum_name) {
    PyErr_Format(PyExc_ValueError, "%s must be an instance of %s.", arg, enum_name);
    return nullptr;
}

PyObject* raise_negative_unsigned(const char* ctype) {
    PyErr_Format(PyExc_OverflowError, "can't convert negative value to %s", ctype);
    return nullptr;
}

PyObject* raise_too_large(const char* ctype) {
    PyErr_Format(PyExc_OverflowError, "value too large to convert to %s", ctype);
    return nullptr;
}

PyObject* raise_cannot_convert(PyObject* other, const char* qualname) {
    PyErr_Format(PyExc_TypeError, "Cannot convert %.200s to %.200s", Py_TYPE(other)->tp_name, qualname);
    return nullptr;
}

PyObject* raise_text_holds_nul(const char* what) {
    PyErr_Format(PyExc_ValueError, "%s contains a NUL character", what);
    return nullptr;
}

PyObject* raise_text_not_utf8(const char* what) {
    PyErr_Format(PyExc_ValueError, "%s cannot be encoded as UTF-8", what);
    return nullptr;
}

PyObject* raise_foreign_self(const char* func, PyTypeObject* owner, PyObject* self) {
    PyErr_Format(PyExc_TypeError, "descriptor '%s' for '%.100s' objects doesn't apply to a '%.100s' object", func,
                 owner->tp_name, Py_TYPE(self)->tp_name);
    return nullptr;
}

PyObject* raise_delete_property() {
    PyErr_SetString(PyExc_NotImplementedError, "__del__");
    return nullptr;
}

PyObject* raise_not_picklable() {
    PyErr_SetString(PyExc_TypeError, "no default __reduce__ due to non-trivial __cinit__");
    return nullptr;
}

// Imports pickle on every call so it can raise pickle.PickleError. Each step runs only if the one
// before it succeeded, so the first failure (an ImportError, say) is the error left set. The
// format goes through str % (checksum,), which is why "%x" works: 255 shows as "ff". The result is
// nullptr whichever way it goes.
PyObject* raise_incompatible_checksums(const char* format, long checksum) {
    Ref pickle = Ref::steal(PyImport_ImportModule("pickle"));
    Ref error = Ref::steal(pickle ? PyObject_GetAttrString(pickle.get(), "PickleError") : nullptr);
    if (!error) return nullptr;
    Ref text = Ref::steal(PyUnicode_FromString(format));
    Ref number = Ref::steal(PyLong_FromLong(checksum));
    Ref args = Ref::steal(text && number ? PyTuple_Pack(1, number.get()) : nullptr);
    Ref message = Ref::steal(args ? PyUnicode_Format(text.get(), args.get()) : nullptr);
    if (message) PyErr_SetObject(error.get(), message.get());
    return nullptr;
}

PyObject* raise_closed_by_fork() {
    PyErr_SetString(PyExc_ValueError,
                    "the object was made in the parent process before fork(): it is the parent's, closed in this "
                    "child (make a new one here)");
    return nullptr;
}

PyObject* raise_null() {
    // A frame closed by fork gets the explanatory fork message instead of a bare ValueError.
    if (frame_closed_by_fork()) return raise_closed_by_fork();
    PyErr_SetNone(PyExc_ValueError);
    return nullptr;
}

PyObject* raise_callback_func_type() {
    PyErr_SetString(PyExc_TypeError, "TypeError: Argument 'callback_func' has incorrect type");
    return nullptr;
}

PyObject* raise_not_registered() {
    PyErr_SetNone(PyExc_IndexError);
    return nullptr;
}

PyObject* raise_dict_changed_size() {
    PyErr_SetString(PyExc_RuntimeError, "dictionary changed size during iteration");
    return nullptr;
}

PyObject* raise_read_flags() {
    PyErr_SetString(PyExc_AssertionError, "Either verify or ignore_cache must be True. Otherwise, use .value property");
    return nullptr;
}

PyObject* raise_expected(const char* expected, PyObject* got) {
    PyErr_Format(PyExc_TypeError, "Expected %s, got %.200s", expected, Py_TYPE(got)->tp_name);
    return nullptr;
}

PyObject* raise_length_not_positive() {
    PyErr_SetString(PyExc_ValueError, "length must be greater than 0.");
    return nullptr;
}

PyObject* raise_buffer_type(PyObject* buffer) {
    // The name comes from the object's __class__, which a proxy may report differently from its type.
    Ref cls = Ref::steal(PyObject_GetAttrString(buffer, "__class__"));
    // Each failed lookup returns with its own AttributeError left set, and that error replaces the
    // TypeError.
    if (!cls) return nullptr;
    Ref name = Ref::steal(PyObject_GetAttrString(cls.get(), "__name__"));
    if (!name) return nullptr;
    // Formatting with a null spec is format(name, ""), which is the str of the name.
    Ref shown = Ref::steal(PyObject_Format(name.get(), nullptr));
    if (!shown) return nullptr;
    PyErr_Format(PyExc_TypeError, "buffer must be bytes or bytearray, not %U", shown.get());
    return nullptr;
}

PyObject* raise_no_entry() {
    PyErr_SetNone(PyExc_IndexError);
    return nullptr;
}

namespace {

// `type` is an interface-type member; the message shows its str(), as "EGCInterfaceType.ICommand".
PyObject* raise_about_value(const char* format, PyObject* type) {
    // If str() of the member fails, that error stays set and no ValueError is raised.
    Ref shown = Ref::steal(PyObject_Str(type));
    if (shown) PyErr_Format(PyExc_ValueError, format, shown.get());
    return nullptr;
}

}  // namespace

// Both wrappers share raise_about_value; only the verb "readable"/"writable" differs, and the
// member's str() fills the %U.
PyObject* raise_no_readable_value(PyObject* type) { return raise_about_value("Type %U has no readable value.", type); }
PyObject* raise_no_writable_value(PyObject* type) { return raise_about_value("Type %U has no writable value.", type); }

PyObject* raise_length_beyond_data(Py_ssize_t length, size_t size) {
    // length is signed (Py_ssize_t, %zd) and size is unsigned (size_t, %zu), so each takes its own
    // conversion.
    PyErr_Format(PyExc_ValueError, "len() gives %zd bytes but the object holds %zu", length, size);
    return nullptr;
}

// ---- transport-layer images and lists ------------------------------------------------------------------------

PyObject* raise_not_positive(const char* what) {
    PyErr_Format(PyExc_ValueError, "%s must be greater than 0.", what);
    return nullptr;
}

PyObject* raise_unsupported_format(const char* arg) {
    PyErr_Format(PyExc_ValueError, "Unsupported %s.", arg);
    return nullptr;
}

PyObject* raise_not_owning_image() {
    PyErr_SetString(PyExc_ValueError, "This method is not available. (_buffer_to_release is NULL pointer)");
    return nullptr;
}

PyObject* raise_image_data_length(size_t need, int dims) {
    // An array with more than one dimension gets an extra hint to flatten it, since the expected
    // count is of unsigned 8-bit items in one dimension.
    if (dims > 1)
        PyErr_Format(PyExc_ValueError,
                     "The length of the image_data is not correct. Expected: %zu (unsigned 8-bit items "
                     "in one dimension; got %d dimensions, flatten it first)",
                     need, dims);
    else
        PyErr_Format(PyExc_ValueError, "The length of the image_data is not correct. Expected: %zu", need);
    return nullptr;
}

PyObject* raise_item_type(const char* cls, PyObject* item) {
    PyErr_Format(PyExc_TypeError, "item must be an instance of %s, not %s", cls, Py_TYPE(item)->tp_name);
    return nullptr;
}

PyObject* raise_not_releasable(const char* iface) {
    PyErr_Format(PyExc_TypeError, "Cannot convert %s", iface);
    return nullptr;
}

PyObject* raise_pop_index() {
    PyErr_SetString(PyExc_IndexError, "pop index out of range");
    return nullptr;
}

PyObject* raise_none_attribute(const char* name) {
    PyErr_Format(PyExc_AttributeError, "'NoneType' object has no attribute '%.30s'", name);
    return nullptr;
}

PyObject* raise_none_not_iterable() {
    PyErr_SetString(PyExc_TypeError, "'NoneType' object is not iterable");
    return nullptr;
}

PyObject* raise_system_list_empty() {
    PyErr_SetString(PyExc_ValueError, "This method is not available as PyZtSystemList is empty.");
    return nullptr;
}

// ---- image-processing results ------------------------------------------------------------------------------

PyObject* raise_points_not_sequence(PyObject* given) {
    // The name is the __name__ of the real type, not of __class__ as in raise_buffer_type.
    Ref name = Ref::steal(PyObject_GetAttrString(reinterpret_cast<PyObject*>(Py_TYPE(given)), "__name__"));
    if (!name) return nullptr;
    // PyErr_Format itself returns NULL, so its result is passed straight on.
    return PyErr_Format(PyExc_TypeError, "point_info_list must be list or tuple, not %U", name.get());
}

PyObject* raise_too_many_points() {
    PyErr_SetString(PyExc_OverflowError, "too many points");
    return nullptr;
}

PyObject* raise_component_index() {
    PyErr_SetString(PyExc_IndexError, "component index out of range");
    return nullptr;
}

// Rethrows the stored exception inside a local try so it can be sorted by type. The library's
// GenericException is tried first, so its description is what shows. The returned pointer belongs
// to the exception object and is used at once by raise_library_error.
const char* exception_message(const std::exception_ptr& e) {
    try {
        std::rethrow_exception(e);
    } catch (const GenICam::GenericException& g) {
        return g.GetDescription();
    } catch (const std::exception& s) {
        return s.what();
    } catch (...) {
        return "Unknown exception";
    }
}

namespace {

// Calls the module's PyZtError (looked up now, so a program may rebind it) with the decoded message.
void raise_pyzt_error(const char* message) {
    Ref cls = Ref::borrow(lookup_global("PyZtError"));  // held: the call may rebind the name
    if (!cls) return;
    // Goes through bytes and decodes with "ignore", so library bytes that are not valid UTF-8 are
    // dropped instead of failing.
    Ref bytes = Ref::steal(PyBytes_FromString(message));
    if (!bytes) return;
    Ref text =
        Ref::steal(PyUnicode_DecodeUTF8(PyBytes_AS_STRING(bytes.get()), PyBytes_GET_SIZE(bytes.get()), "ignore"));
    if (!text) return;
    // If the call raises, that exception stays set, and raise_library_error then keeps it.
    Ref exc = Ref::steal(PyObject_CallOneArg(cls.get(), text.get()));
    if (!exc) return;
    // Does what a raise statement does with the call's result. An instance is raised with its own
    // type. A class is raised with no value. Anything else becomes the TypeError that raise itself
    // would give.
    if (PyExceptionInstance_Check(exc.get())) {
        PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(exc.get())), exc.get());
    } else if (PyExceptionClass_Check(exc.get())) {
        PyErr_SetNone(exc.get());
    } else {
        PyErr_SetString(PyExc_TypeError, "raise: exception class must be a subclass of BaseException");
    }
}

}  // namespace

PyObject* raise_library_error(const std::exception_ptr& e) {
    // The message must outlive the exception object only until the PyZtError holds its own copy.
    raise_pyzt_error(exception_message(e));
    // A safety net: should raise_pyzt_error leave no error set, this RuntimeError is set so the
    // caller never returns nullptr with no error.
    if (!PyErr_Occurred()) PyErr_SetString(PyExc_RuntimeError, "Error converting c++ exception.");
    return nullptr;
}

// Meant to be called only inside a catch handler, as generic_new does, where current_exception
// refers to the exception being handled.
PyObject* raise_library_error() { return raise_library_error(std::current_exception()); }

// A message from this module itself, sent through the same PyZtError path as the library's
// exceptions.
PyObject* raise_invalid_symbolic() {
    raise_pyzt_error("Invalid symbolic value");
    return nullptr;
}

PyObject* raise_unlock_without_hold() {
    raise_pyzt_error("Unlock by a thread that holds no lock taken through PyLock");
    return nullptr;
}

namespace {

// Library texts may hold any bytes: undecodable ones are dropped, as everywhere text crosses over.
void set_text_error(PyObject* type, const char* text) {
    Ref msg = Ref::steal(from_utf8(text));
    // If the text cannot be made, the error from that conversion is the one left set.
    if (msg) PyErr_SetObject(type, msg.get());
}

}  // namespace

PyObject* std_mapping() {
    // An error that is already set wins. The exception is then not rethrown and the existing
    // Python error is reported as it is.
    if (PyErr_Occurred()) return nullptr;
    try {
        // A bare throw rethrows the exception being handled, so this must run inside a catch
        // handler; with none active, std::terminate is called.
        throw;
    } catch (const std::bad_alloc& e) {
        set_text_error(PyExc_MemoryError, e.what());
    } catch (const std::bad_cast& e) {
        set_text_error(PyExc_TypeError, e.what());
    } catch (const std::bad_typeid& e) {
        set_text_error(PyExc_TypeError, e.what());
    } catch (const std::domain_error& e) {
        set_text_error(PyExc_ValueError, e.what());
    } catch (const std::invalid_argument& e) {
        set_text_error(PyExc_ValueError, e.what());
    } catch (const std::ios_base::failure& e) {
        set_text_error(PyExc_IOError, e.what());
    } catch (const std::out_of_range& e) {
        set_text_error(PyExc_IndexError, e.what());
    } catch (const std::overflow_error& e) {
        set_text_error(PyExc_OverflowError, e.what());
    } catch (const std::range_error& e) {
        set_text_error(PyExc_ArithmeticError, e.what());
    } catch (const std::underflow_error& e) {
        set_text_error(PyExc_ArithmeticError, e.what());
    } catch (const std::exception& e) {
        set_text_error(PyExc_RuntimeError, e.what());
    } catch (...) {
        PyErr_SetString(PyExc_RuntimeError, "Unknown exception");
    }
    return nullptr;
}

void report_unraisable(const char* where) {
    // Hands the pending error to PyErr_WriteUnraisable, which prints it with the place name as
    // context and clears it. If the name string cannot be made, None is used as the context
    // instead.
    Ref name = Ref::steal(PyUnicode_FromString(where));
    PyErr_WriteUnraisable(name ? name.get() : Py_None);
}

}  // namespace pelkora::core
