# Installs the desktop entry and the icon beside the binary (which the top level installs
# to bin), under the prefixes desktop environments search.
set(TESK_DATA_DIR ${CMAKE_CURRENT_LIST_DIR})
install(FILES ${TESK_DATA_DIR}/tesk-chat.desktop DESTINATION share/applications)
install(FILES ${TESK_DATA_DIR}/tesk-chat.svg DESTINATION share/icons/hicolor/scalable/apps)
foreach(size 48 256)
  install(FILES ${TESK_DATA_DIR}/tesk-chat-${size}.png
          DESTINATION share/icons/hicolor/${size}x${size}/apps RENAME tesk-chat.png)
endforeach()
