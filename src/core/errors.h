// errors.h — every Python error the module raises by itself, and the translation of library exceptions.
//
// Argument and state messages are raised through the small named functions below, so each exact text
// stands in one place. Library exceptions reach Python only through raise_library_error() (the
// translator the guarded calls use) or std_mapping() (the few container and cast steps).
#pragma once
#include "core/python.h"
#include "core/parking.h"

#include <exception>
#include <utility>

namespace pelkora::core {

// ---- argument messages --------------------------------------------------------------------------
// "%.200s() takes %.8s %zd positional argument%.1s (%zd given)"
PyObject* raise_arg_count(const char* func, bool exact, Py_ssize_t min, Py_ssize_t max, Py_ssize_t given);
PyObject* raise_arg_count_text(const char* func, const char* more_or_less, Py_ssize_t expected, Py_ssize_t given);
PyObject* raise_unexpected_keyword(const char* func, PyObject* key);  // "... unexpected keyword argument '%U'"
PyObject* raise_multiple_values(const char* func, PyObject* key);     // "... multiple values for keyword ..."
PyObject* raise_keywords_not_strings(const char* func);               // "%.200s() keywords must be strings"
PyObject* raise_needs_argument(const char* func);                     // "%.200s() needs an argument"
PyObject* raise_no_keywords(const char* func);                        // "%.200s() takes no keyword arguments"
PyObject* raise_no_arguments(const char* func, Py_ssize_t given);     // "%.200s() takes no arguments (%zd given)"
// RuntimeError for a parameter table longer than the parser's `limit`: a fault of the module itself.
PyObject* raise_too_many_params(const char* func, size_t limit);
// "Argument '%.200s' has incorrect type (expected %.200s, got %.200s)"
PyObject* raise_arg_type(const char* arg, const char* expected, PyObject* got);
PyObject* raise_integer_required();                                     // "an integer is required"
PyObject* raise_not_member(const char* arg, const char* enum_name);     // "%s must be an instance of %s."
PyObject* raise_negative_unsigned(const char* ctype);                   // "can't convert negative value to %s"
PyObject* raise_too_large(const char* ctype);                           // "value too large to convert to %s"
PyObject* raise_cannot_convert(PyObject* other, const char* qualname);  // "Cannot convert %.200s to %.200s"
PyObject* raise_text_holds_nul(const char* what);                       // "%s contains a NUL character"
PyObject* raise_text_not_utf8(const char* what);                        // "%s cannot be encoded as UTF-8"
PyObject* raise_foreign_self(const char* func, PyTypeObject* owner, PyObject* self);
PyObject* raise_delete_property();  // NotImplementedError "__del__"
PyObject* raise_not_picklable();    // "no default __reduce__ due to non-trivial __cinit__"
// pickle.PickleError from a class's "Incompatible checksums (0x%x vs ...)" text, the checksum formatted
// as Python formats a number.
PyObject* raise_incompatible_checksums(const char* format, long checksum);
// The bare ValueError of an unusable object; within a call on (or with) an object the parent process made
// before fork(), closed in this child, ValueError "... was made in the parent process before fork() ...".
PyObject* raise_null();
PyObject* raise_closed_by_fork();  // that ValueError, wherever the call is
// Callback registration: "TypeError: Argument 'callback_func' has incorrect type" (the prefix is part of it),
// the bare IndexError of a record not registered there, and RuntimeError "dictionary changed size during
// iteration" for a registry that a release changed under a walk.
PyObject* raise_callback_func_type();
PyObject* raise_not_registered();
PyObject* raise_dict_changed_size();

// ---- typed node values ---------------------------------------------------------------------------------
PyObject* raise_read_flags();  // AssertionError "Either verify or ignore_cache must be True. ..."
PyObject* raise_expected(const char* expected, PyObject* got);  // "Expected %s, got %.200s"
PyObject* raise_length_not_positive();                          // "length must be greater than 0."
PyObject* raise_buffer_type(PyObject* buffer);                  // "buffer must be bytes or bytearray, not {}"
PyObject* raise_invalid_symbolic();                             // the module's PyZtError "Invalid symbolic value"
// The module's PyZtError for a PyLock.unlock() by a thread without a hold taken through PyLock.
PyObject* raise_unlock_without_hold();
PyObject* raise_no_entry();  // the bare IndexError of an enumeration value no entry has

// ---- nodes -------------------------------------------------------------------------------------------
PyObject* raise_no_readable_value(PyObject* type);                   // ValueError "Type {0} has no readable value."
PyObject* raise_no_writable_value(PyObject* type);                   // ValueError "Type {0} has no writable value."
PyObject* raise_length_beyond_data(Py_ssize_t length, size_t size);  // ValueError: len() past the bytes

// ---- transport-layer images and lists ------------------------------------------------------------------
PyObject* raise_not_positive(const char* what);       // ValueError "%s must be greater than 0."
PyObject* raise_unsupported_format(const char* arg);  // ValueError "Unsupported %s."
// ValueError for a method that needs an image owning its memory ("... _buffer_to_release is NULL pointer").
PyObject* raise_not_owning_image();
// ValueError "The length of the image_data is not correct. Expected: %zu", with a hint to flatten when the
// data has more than one dimension.
PyObject* raise_image_data_length(size_t need, int dims);
PyObject* raise_item_type(const char* cls, PyObject* item);  // TypeError "item must be an instance of %s, not %s"
PyObject* raise_not_releasable(const char* iface);           // TypeError "Cannot convert %s"
PyObject* raise_pop_index();                                 // IndexError "pop index out of range"
// The interpreter's own words for a list attribute left None: AttributeError "'NoneType' object has no
// attribute '%.30s'" and TypeError "'NoneType' object is not iterable".
PyObject* raise_none_attribute(const char* name);
PyObject* raise_none_not_iterable();
PyObject* raise_system_list_empty();  // ValueError "This method is not available as PyZtSystemList is empty."

// ---- image-processing results ----------------------------------------------------------------------------
PyObject* raise_points_not_sequence(PyObject* given);  // TypeError "point_info_list must be list or tuple, not %s"
PyObject* raise_too_many_points();                     // OverflowError "too many points"
PyObject* raise_component_index();                     // IndexError "component index out of range"

// ---- library exceptions --------------------------------------------------------------------------
// Translates the exception in flight (call only inside a catch block) into the module's PyZtError,
// looked up by name at this moment; falls back to RuntimeError "Error converting c++ exception.".
// Always returns nullptr.
PyObject* raise_library_error();
// The same for a captured exception (a call that ran without the interpreter lock).
PyObject* raise_library_error(const std::exception_ptr& e);
// The standard mapping of the exception in flight: MemoryError, TypeError, ValueError, ... Leaves an
// error that is already set in place. Always returns nullptr.
PyObject* std_mapping();
// The message text of an exception: GenICam description, standard what(), or "Unknown exception".
const char* exception_message(const std::exception_ptr& e);

// RuntimeError "<cls> is not initialised": a module class looked up before the start-up made it.
// Always nullptr.
PyObject* raise_not_initialised(const char* cls);
PyObject* raise_not_defined(const char* name);  // NameError "name '%s' is not defined"
PyObject* raise_tuple_index();                  // IndexError "tuple index out of range" (a short pickled state)
// RuntimeError "<cls>: a call on this object is already running on this thread": a callback re-entering an
// object whose calls are serialised, which would otherwise wait for itself. Always nullptr.
PyObject* raise_call_in_progress(const char* cls);
// RuntimeError "<cls>: a call on this object is running on another thread; a thread holding a node-map lock
// does not wait for it": the call in progress may wait, through other threads, for any node-map lock, so a
// holder of one that waited for it could wait without limit. Always nullptr.
PyObject* raise_call_busy_under_lock(const char* cls);

// Reports the Python error in flight as unraisable (destruction, callbacks) and clears it.
void report_unraisable(const char* where);

// A Ctrl-C that ended a wait inside a call that still goes on to its end (a release ends every registration
// and gives its object back whatever its steps raise): kept aside meanwhile, raised at the end.
class KeptInterrupt {
public:
    KeptInterrupt() = default;
    KeptInterrupt(const KeptInterrupt&) = delete;
    KeptInterrupt& operator=(const KeptInterrupt&) = delete;
    ~KeptInterrupt() {
        Py_XDECREF(type_);
        Py_XDECREF(value_);
        Py_XDECREF(traceback_);
    }
    // Takes the error set when it is a KeyboardInterrupt and none is kept yet: true. False otherwise, the
    // error left set.
    bool keep() {
        if (type_ || !PyErr_ExceptionMatches(PyExc_KeyboardInterrupt)) return false;
        PyErr_Fetch(&type_, &value_, &traceback_);
        return true;
    }
    // Drops the error set, unless keep() takes it.
    void keep_or_clear() {
        if (PyErr_Occurred() && !keep()) PyErr_Clear();
    }
    // `result` when nothing is kept; otherwise nullptr with the kept interrupt raised (`result` dropped).
    PyObject* raise_or(PyObject* result) {
        if (!type_) return result;
        Py_XDECREF(result);
        PyErr_Restore(std::exchange(type_, nullptr), std::exchange(value_, nullptr),
                      std::exchange(traceback_, nullptr));
        return nullptr;
    }

private:
    PyObject *type_ = nullptr, *value_ = nullptr, *traceback_ = nullptr;
};

}  // namespace pelkora::core
