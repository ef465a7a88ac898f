# The installer "Brevant Setup" and the uninstaller "Brevant Uninstall", the installation
# medium (target `medium`) and the Debian package (cpack). Included from the top CMakeLists.txt.
set(SETUP_DIR ${CMAKE_CURRENT_SOURCE_DIR}/Setup)

# The procedures, the install.ini store, the manifest and the system detection: no widgets,
# no engine; the ports folder is found as Brevant finds it (brevant_base).
add_library(brevant_setup_core STATIC
    ${SETUP_DIR}/DesktopEntry.cpp
    ${SETUP_DIR}/InstallStore.cpp
    ${SETUP_DIR}/Manifest.cpp
    ${SETUP_DIR}/OsDetection.cpp
    ${SETUP_DIR}/SetupEnvironment.cpp
    ${SETUP_DIR}/SetupProcedure.cpp
    ${SETUP_DIR}/Unattended.cpp
    ${SETUP_DIR}/Common/UninstallProcedure.cpp)
target_link_libraries(brevant_setup_core PUBLIC brevant_base)

# The dialogs of both programs.
add_library(brevant_setup_gui STATIC
    ${SETUP_DIR}/SetupStartDialog.cpp
    ${SETUP_DIR}/SetupOptionsDialog.cpp
    ${SETUP_DIR}/SetupProgressDialog.cpp
    ${SETUP_DIR}/FeedbackDialog.cpp
    ${SETUP_DIR}/SetupWidgets.cpp
    ${SETUP_DIR}/Common/UninstallStartDialog.cpp
    ${SETUP_DIR}/Common/UninstallOptionsDialog.cpp)
target_link_libraries(brevant_setup_gui PUBLIC brevant_setup_core Qt6::Widgets)
qt_add_resources(brevant_setup_gui brevant_setup_icon PREFIX /setup
    BASE ${CMAKE_CURRENT_SOURCE_DIR}/app/icons FILES ${CMAKE_CURRENT_SOURCE_DIR}/app/icons/brevant.png)

add_executable(brevant_setup ${SETUP_DIR}/SetupMain.cpp)
set_target_properties(brevant_setup PROPERTIES OUTPUT_NAME "Brevant Setup")
target_link_libraries(brevant_setup PRIVATE brevant_setup_gui)
add_executable(brevant_uninstall ${SETUP_DIR}/Common/UninstallMain.cpp)
set_target_properties(brevant_uninstall PROPERTIES OUTPUT_NAME "Brevant Uninstall")
target_link_libraries(brevant_uninstall PRIVATE brevant_setup_gui)

# The manual (Brevant.pdf) is made by the target brevant_manual when the project has one.
# It is looked for at the end of the top folder, so the order of the includes does not matter.
function(brevant_setup_add_manual)
    if(TARGET brevant_manual)
        add_dependencies(medium brevant_manual)
        add_dependencies(brevant_package_files brevant_manual)
        install(FILES ${CMAKE_BINARY_DIR}/Brevant.pdf DESTINATION share/doc/brevant)
        set_property(TARGET medium APPEND PROPERTY BREVANT_MANUAL ${CMAKE_BINARY_DIR}/Brevant.pdf)
    endif()
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL brevant_setup_add_manual)

# The installation medium: build/medium/ and build/Brevant-<version>-medium.tar.gz.
find_program(BREVANT_STRIP NAMES strip REQUIRED)
set(BREVANT_MEDIUM_DIR ${CMAKE_BINARY_DIR}/medium)
set(BREVANT_MEDIUM_ARCHIVE ${CMAKE_BINARY_DIR}/Brevant-${PROJECT_VERSION}-medium.tar.gz)
add_custom_target(medium
    COMMAND ${CMAKE_COMMAND}
        -DOUT=${BREVANT_MEDIUM_DIR} -DARCHIVE=${BREVANT_MEDIUM_ARCHIVE}
        -DSTRIP=${BREVANT_STRIP}
        "-DSETUP=$<TARGET_FILE:brevant_setup>" "-DUNINSTALL=$<TARGET_FILE:brevant_uninstall>"
        "-DBREVANT=$<TARGET_FILE:Brevant>" "-DRELAY=$<TARGET_FILE:brevant-relay>"
        -DICON=${CMAKE_CURRENT_SOURCE_DIR}/app/icons/brevant.png
        -DEDITIONS=${SETUP_DIR}/medium
        "-DMANUAL=$<TARGET_PROPERTY:medium,BREVANT_MANUAL>"
        -P ${SETUP_DIR}/MakeMedium.cmake
    DEPENDS brevant_setup brevant_uninstall Brevant brevant-relay
    COMMENT "Making the installation medium ${BREVANT_MEDIUM_DIR}"
    VERBATIM)

# The Debian package: Brevant and brevant-relay for every user of the machine.
install(TARGETS Brevant brevant-relay RUNTIME DESTINATION bin)
# brevant-relay is also Wireshark's extcap interface "brevant": called by the name
# brevant-extcap, through a link in Wireshark's extcap folder (`tshark -G folders` names it).
if(CMAKE_LIBRARY_ARCHITECTURE)
    set(BREVANT_EXTCAP_DEFAULT lib/${CMAKE_LIBRARY_ARCHITECTURE}/wireshark/extcap)
else()
    set(BREVANT_EXTCAP_DEFAULT lib/wireshark/extcap)
endif()
set(BREVANT_EXTCAP_DIR ${BREVANT_EXTCAP_DEFAULT} CACHE STRING
    "Wireshark's extcap folder, below the installation prefix")
file(RELATIVE_PATH BREVANT_EXTCAP_TARGET /prefix/${BREVANT_EXTCAP_DIR} /prefix/bin/brevant-relay)
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/package)
file(CREATE_LINK ${BREVANT_EXTCAP_TARGET} ${CMAKE_BINARY_DIR}/package/brevant-extcap SYMBOLIC)
install(FILES ${CMAKE_BINARY_DIR}/package/brevant-extcap DESTINATION ${BREVANT_EXTCAP_DIR})
install(FILES ${SETUP_DIR}/package/brevant.desktop DESTINATION share/applications)
# brevant-relay@NAME runs /etc/brevant/NAME.dat as a service.
install(FILES ${SETUP_DIR}/package/brevant-relay@.service DESTINATION lib/systemd/system)
install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/app/icons/brevant.png
        DESTINATION share/icons/hicolor/256x256/apps)
install(FILES ${SETUP_DIR}/package/copyright DESTINATION share/doc/brevant)
install(FILES ${SETUP_DIR}/package/brevant.lintian-overrides DESTINATION share/lintian/overrides
        RENAME brevant)
# Man pages and the changelog go compressed without a time stamp, as Debian wants them.
set(BREVANT_PACKAGE_GZ)
foreach(item brevant-relay.1:share/man/man1:brevant-relay.1.gz Brevant.1:share/man/man1:Brevant.1.gz
             changelog:share/doc/brevant:changelog.Debian.gz)
    string(REPLACE ":" ";" item ${item})
    list(GET item 0 name)
    list(GET item 1 destination)
    list(GET item 2 installed)
    set(gz ${CMAKE_BINARY_DIR}/package/${name}.gz)
    add_custom_command(OUTPUT ${gz}
        COMMAND ${CMAKE_COMMAND} -E copy ${SETUP_DIR}/package/${name} ${CMAKE_BINARY_DIR}/package/${name}
        COMMAND gzip -9nf ${CMAKE_BINARY_DIR}/package/${name}
        DEPENDS ${SETUP_DIR}/package/${name} VERBATIM)
    install(FILES ${gz} DESTINATION ${destination} RENAME ${installed})
    list(APPEND BREVANT_PACKAGE_GZ ${gz})
endforeach()
add_custom_target(brevant_package_files ALL DEPENDS ${BREVANT_PACKAGE_GZ})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME brevant)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Brevant developers <brevant@users.noreply.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "serial-line monitor and relay")
set(CPACK_PACKAGE_DESCRIPTION
    "Brevant opens two sides (serial ports, virtual ports on pseudo-terminals or\n\
a TCP link to a second copy), relays every byte from one side to the other and\n\
shows both directions in a hex and an ASCII view. It searches and replaces on\n\
the stream, watches for a trigger pattern, logs and records the traffic.\n\
brevant-relay runs the same relay without a window.")
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION comm)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/package)
include(CPack)

if(BUILD_TESTING)
    find_package(GTest REQUIRED)
    include(GoogleTest)
    set(SETUP_TEST_DIR ${CMAKE_CURRENT_SOURCE_DIR}/tests/Setup)
    # Core tests, the programs and the medium: no display.
    add_executable(test_setup
        ${SETUP_TEST_DIR}/DesktopEntryTest.cpp
        ${SETUP_TEST_DIR}/InstallStoreTest.cpp
        ${SETUP_TEST_DIR}/ManifestTest.cpp
        ${SETUP_TEST_DIR}/OsDetectionTest.cpp
        ${SETUP_TEST_DIR}/SetupProcedureTest.cpp
        ${SETUP_TEST_DIR}/SetupProgramTest.cpp
        ${SETUP_TEST_DIR}/PackageTest.cpp
        ${SETUP_TEST_DIR}/SetupTestKit.cpp
        ${CMAKE_CURRENT_SOURCE_DIR}/tests/support/CoreMain.cpp)
    target_include_directories(test_setup PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/tests)
    target_link_libraries(test_setup PRIVATE brevant_setup_core GTest::gtest)
    target_compile_definitions(test_setup PRIVATE
        BREVANT_MEDIUM_DIR="${BREVANT_MEDIUM_DIR}"
        BREVANT_MEDIUM_ARCHIVE="${BREVANT_MEDIUM_ARCHIVE}"
        BREVANT_BUILD_DIR="${CMAKE_BINARY_DIR}"
        BREVANT_SOURCE_DIR="${CMAKE_CURRENT_SOURCE_DIR}"
        BREVANT_CPACK="${CMAKE_CPACK_COMMAND}"
        BREVANT_EXTCAP_DIR="${BREVANT_EXTCAP_DIR}")
    add_dependencies(test_setup medium brevant_package_files)
    gtest_discover_tests(test_setup DISCOVERY_TIMEOUT 60
                         PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
    # The dialogs on the offscreen platform.
    add_executable(guitest_setup
        ${SETUP_TEST_DIR}/SetupDialogsGuiTest.cpp
        ${SETUP_TEST_DIR}/SetupTestKit.cpp
        ${CMAKE_CURRENT_SOURCE_DIR}/tests/support/GuiMain.cpp)
    target_include_directories(guitest_setup PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/tests)
    target_link_libraries(guitest_setup PRIVATE brevant_setup_gui GTest::gtest Qt6::Test)
    gtest_discover_tests(guitest_setup DISCOVERY_TIMEOUT 60
                         PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
endif()
