# Placeholder until the asset generator lands: an empty library per table.
function(vessik_add_asset_table name)
  add_library(${name} INTERFACE)
endfunction()
