# The Qt 6 main window over the job sequence: a library with the window (so tests can drive
# it) and the ecuprog-gui executable.
find_package(Qt6 REQUIRED COMPONENTS Widgets SerialPort)

add_library(ecuprog_gui_lib STATIC
  ${CMAKE_CURRENT_SOURCE_DIR}/main_window.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/main_window.h
)
set_target_properties(ecuprog_gui_lib PROPERTIES AUTOMOC ON)
target_link_libraries(ecuprog_gui_lib PUBLIC ecuprog_core Qt6::Widgets Qt6::SerialPort)

add_executable(ecuprog-gui ${CMAKE_CURRENT_SOURCE_DIR}/main.cpp)
target_link_libraries(ecuprog-gui PRIVATE ecuprog_gui_lib)
# On Windows a window program: no console window opens beside it.
set_target_properties(ecuprog-gui PROPERTIES WIN32_EXECUTABLE ON)
