#pragma once

// The plug-in's HID access layer: every enumeration, open, read, write, feature request, cancel and
// close of the plug-in goes through these functions, which speak to the current HID backend (the
// hidraw layer, or the simulated bus of the tests).
//
// A handle stands for one top-level collection of an interface, the unit the device object calls a
// page. Linux has one hidraw node per USB interface holding all its collections, and every fd on a
// node sees every input report; so the layer opens each node once, shares it between the handles of
// its collections, and hands each input report only to the handles whose collection declares the
// report's id. Opening the telephony, consumer and vendor pages of one headset therefore gives
// three handles on one fd, and a key report reaches the telephony page only.
//
// Threads: one thread reads a handle; other threads may write, request features, cancel or close
// it. Closing frees the handle: the caller closes only from the handle's reader thread or after
// that reader has ended (the device object's locks see to that).

#include "platform/hid_raw.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace headset_plugin::hid {

using hid_device_info = platform::HidInterfaceInfo;

struct hid_device;

// Capability counts and report lengths of the handle's collection, taken when it is opened.
struct hid_caps {
    uint16_t input_value_caps = 0;
    uint16_t output_value_caps = 0;
    uint16_t input_button_caps = 0;
    uint16_t output_button_caps = 0;
    uint32_t input_report_length = 0;
    uint32_t output_report_length = 0;
    uint32_t feature_report_length = 0;
};

// hid_check_report_id flags
inline constexpr int kReportInput = 1;
inline constexpr int kReportOutput = 2;

// The backend every later call goes to; null restores the hidraw layer. Handles keep the backend
// they were opened with.
void set_hid_backend(std::shared_ptr<platform::HidBackend> backend);
std::shared_ptr<platform::HidBackend> current_hid_backend();

// The udev rule that gives the seated user the maker's hidraw nodes; named in the log line of a
// node that does not open for lack of permission.
inline constexpr const char* kUdevRuleName = "70-varen-perivox.rules";

// hid_init has nothing to set up and answers 0. hid_exit frees what enumeration left in the HID
// library (its process-wide error text); call it once nothing enumerates any more. A later
// enumeration sets the library up again. Answers 0.
int hid_init();
int hid_exit();

// vendor_id/product_id 0: all. One record per top-level collection; several may share a path.
std::vector<hid_device_info> hid_enumerate(uint16_t vendor_id, uint16_t product_id);

// Opens the collection (usage_page, usage) of the interface at path; usage_page 0 opens the whole
// interface (every report). Null when the node does not open or has no such collection.
hid_device* hid_open_path(const std::string& path, uint16_t usage_page = 0, uint16_t usage = 0);
hid_device* hid_open_interface(const hid_device_info& info);

hid_caps hid_get_caps(const hid_device* device);

// Bytes written, or -1: a null buffer or length 0, a failed write, or a write the device did not
// take within 1,000 ms. A report shorter than the collection's output report length is sent
// zero-padded to that length.
int hid_write(hid_device* device, const uint8_t* data, size_t length);

// Blocks until a report arrives (bytes copied) or the handle is cancelled or closed, or the device
// fails or goes away (-1).
int hid_read(hid_device* device, uint8_t* data, size_t length);
// As hid_read, but gives 0 after milliseconds without a report (negative: no limit).
int hid_read_timeout(hid_device* device, uint8_t* data, size_t length, int milliseconds);

// data[0] is the report id. Length with the report id, -1 on failure, -2 when the device is gone
// (no error registered then).
int hid_get_feature_report(hid_device* device, uint8_t* data, size_t length);
int hid_send_feature_report(hid_device* device, const uint8_t* data, size_t length);

// Asks the device for its current input report data[0] on request (not from the stream hid_read
// takes). Length with the report id, -1 on failure (a null buffer or length 0 too), -2 when the
// device is gone.
int hid_get_input_report(hid_device* device, uint8_t* data, size_t length);

// Ends a read that waits on the handle now, and every later read on it, with -1. Null is ignored.
void hid_cancel_io(hid_device* device);

// Cancels the handle's reads and frees it; the node closes with its last handle. Null is ignored.
void hid_close(hid_device* device);

// 1 when the collection declares report_id for every direction flags asks (bit 0 input, bit 1
// output), else 0; flags above 3 give 0; a null handle gives -1.
int hid_check_report_id(hid_device* device, uint8_t report_id, int flags);

// Last failure text of the handle; nothing for a null handle.
std::optional<std::string> hid_error(hid_device* device);

// UTF-8 strings of the handle's interface as enumeration lists it. 0, or -1 (null handle, or the
// string is not known).
int hid_get_manufacturer_string(hid_device* device, std::string& text);
int hid_get_product_string(hid_device* device, std::string& text);
int hid_get_serial_number_string(hid_device* device, std::string& text);
// USB string descriptor string_index of the device behind the handle (UTF-8), read beside hidraw,
// which gives no access to them. 0, or -1 (null handle, or the string cannot be read).
int hid_get_indexed_string(hid_device* device, int string_index, std::string& text);

// How many nodes the layer holds open now (tests check that a node is opened once).
size_t hid_open_node_count();

} // namespace headset_plugin::hid
