#include "text/catalogue.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace ecu {
namespace {

namespace fs = std::filesystem;

// A sysfs tree with a USB adapter (ttyUSB0 under an interface under the USB device) and a
// built-in port, and a by-id directory with a link to the adapter.
TEST(Ports, SysfsGivesTheUsbIdsStringsAndStableNames) {
  const fs::path root = fs::temp_directory_path() / ("ecuprog-ports-" + std::to_string(getpid()));
  fs::remove_all(root);
  const fs::path usbDevice = root / "devices/usb1/1-1";
  const fs::path iface = usbDevice / "1-1:1.0/ttyUSB0";
  fs::create_directories(iface);
  fs::create_directories(root / "drivers/ftdi_sio");
  fs::create_symlink(root / "drivers/ftdi_sio", usbDevice / "1-1:1.0/ttyUSB0/driver");
  for (const auto& [file, text] : {std::pair{"idVendor", "0403\n"}, {"idProduct", "6001\n"},
                                   {"serial", "A9XK2L\n"}, {"manufacturer", "FTDI\n"},
                                   {"product", "FT232R USB UART\n"}}) {
    std::ofstream(usbDevice / file) << text;
  }
  fs::create_directories(root / "class/tty/ttyUSB0");
  fs::create_symlink(iface, root / "class/tty/ttyUSB0/device");
  fs::create_directories(root / "dev/serial/by-id");
  std::ofstream(root / "dev/ttyUSB0") << "";
  fs::create_symlink(root / "dev/ttyUSB0", root / "dev/serial/by-id/usb-FTDI_FT232R-if00-port0");
  fs::create_directories(root / "devices/platform/serial8250/tty/ttyS0");
  fs::create_directories(root / "class/tty/ttyS0");
  fs::create_symlink(root / "devices/platform/serial8250/tty/ttyS0", root / "class/tty/ttyS0/device");

  const PortDetails usb = DescribeTtyPort((root / "dev/ttyUSB0").string(), (root / "class/tty").string(),
                                          (root / "dev/serial/by-id").string());
  EXPECT_TRUE(usb.usb);
  EXPECT_EQ(usb.usbVendor, 0x0403);
  EXPECT_EQ(usb.usbProduct, 0x6001);
  EXPECT_EQ(usb.serialNumber, "A9XK2L");
  EXPECT_EQ(usb.manufacturer, "FTDI");
  EXPECT_EQ(usb.product, "FT232R USB UART");
  EXPECT_EQ(usb.description, "ftdi_sio");
  ASSERT_EQ(usb.aliases.size(), 1u);
  const PortDetails builtIn = DescribeTtyPort((root / "dev/ttyS0").string(), (root / "class/tty").string(),
                                              (root / "dev/serial/by-id").string());
  EXPECT_FALSE(builtIn.usb);
  EXPECT_TRUE(builtIn.aliases.empty());

  const std::vector<std::string> lines = Catalogue(Language::English).PortLines({usb, builtIn});
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], (root / "dev/ttyUSB0").string() +
                          "  USB 0403:6001, FTDI FT232R USB UART, serial number A9XK2L, driver ftdi_sio");
  EXPECT_EQ(lines[1], "  also " + (root / "dev/serial/by-id/usb-FTDI_FT232R-if00-port0").string());
  EXPECT_EQ(lines[2], (root / "dev/ttyS0").string());
  EXPECT_EQ(Catalogue(Language::English).PortLines({}), std::vector<std::string>{"No serial ports found."});
  fs::remove_all(root);
}

}  // namespace
}  // namespace ecu
