# The chart window: loading, readout, zoom and options, offscreen.
wattrove_add_test(tst_chart SOURCES tst_chart.cpp GUI)

# Not a test: the chart window on a week of made-up readings, for looking at it on a display.
add_executable(chart-demo chart_demo.cpp)
target_link_libraries(chart-demo PRIVATE wattrove_gui)
