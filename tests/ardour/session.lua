-- One step of the Ardour tests, run by Ardour's headless Lua session tool (ardour7-lua) on its
-- Dummy backend. Every step is a process of its own, so saving and reloading is what a user's
-- session goes through:
--
--   ardour7-lua session.lua STEP FORMAT SESSION_DIR [ARGUMENT]
--
--   record   a new session with one stereo track, "Programme", holding four seconds of the test
--            signal recorded from a bus; renders the track as "dry"
--   insert   puts Tarnwick (FORMAT: VST3 or LV2) on the track, sets it up (ARGUMENT: a list of
--            "index=value" for its controls, by Ardour's index, or a preset name), renders
--            "processed" and saves
--   render   reloads the session and renders it as ARGUMENT
--   bypass   reloads the session, bypasses Tarnwick the way Ardour does and renders "bypassed"
--   preset   reloads the session, loads the preset named ARGUMENT, prints the VST3's control
--            values and saves (the LV2's values are read from its saved state)
--
-- Renders are Ardour's bounce of the track through its plug-ins: the track's region from its
-- start, latency compensated, written as one file per channel; "BOUNCED name left right" names
-- them. (Ardour 7.3's export corrupts its heap in a good share of runs, with or without plug-ins.)
--
-- Everything the test reads is printed on its own line, and "STEP DONE" only once the step's work
-- is complete, so a crash while Ardour shuts down afterwards cannot be mistaken for a failed step.

local step, format, session_dir, argument = arg[1], arg[2], arg[3], arg[4]
local rate = 48000
local length = 4 * rate

-- One line, fields separated by tabs (names hold spaces), at once: a crash must not swallow it.
local function say (...)
	local fields = {}
	for i, v in ipairs ({ ... }) do fields[i] = tostring (v) end
	print (table.concat (fields, "\t"))
	io.stdout:flush ()
end

local plugin_type = format == "LV2" and ARDOUR.PluginType.LV2 or ARDOUR.PluginType.VST3
local plugin_id = format == "LV2" and "https://ruxa.audio/plugins/tarnwick" or "Tarnwick"

local function programme ()
	local track = Session:route_by_name ("Programme")
	assert (not track:isnil (), "no Programme track")
	return track:to_track ()
end

local function tarnwick ()
	local track = programme ()
	for i = 0, 16 do
		local p = track:nth_plugin (i)
		if p:isnil () then break end
		if p:display_name () == "Tarnwick" then return p end
	end
	error ("Tarnwick is not on the track")
end

-- The track's output up to and including Tarnwick (or before any plug-in, for "dry"). The track is
-- switched off and on first, which starts its plug-ins afresh (LV2's deactivate and activate, VST3's
-- setActive): the render then hears only the region, as tarnwick-render does, however long the
-- session idled before.
local function render (name, through_tarnwick)
	programme ():set_active (false, nil)
	programme ():set_active (true, nil)
	local endpoint = through_tarnwick and tarnwick () or ARDOUR.LuaAPI.nil_proc ()
	local region = programme ():bounce_range (0, length, ARDOUR.InterThreadInfo (), endpoint, through_tarnwick, name, false)
	assert (not region:isnil (), "the bounce failed")
	local audio = region:to_audioregion ()
	assert (audio:n_channels () == 2)
	say ("BOUNCED", name, audio:source (0):to_filesource ():path (), audio:source (1):to_filesource ():path ())
end

local function reload ()
	assert (load_session (session_dir, "tarnwick"), "the session did not load")
end

local function save ()
	Session:save_state ("", false, false, false, false, false)
end

local function list_presets (plugin)
	for _, preset in ipairs (plugin:get_info ():get_presets (false):table ()) do
		say ("PRESET", preset.label)
	end
end

if step == "record" then
	assert (create_session (session_dir, "tarnwick", rate), "no session")
	local track = Session:new_audio_track (2, 2, nil, 1, "Programme", ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true):front ()
	local bus = Session:new_audio_route (2, 2, nil, 1, "Generator", ARDOUR.PresentationInfo.Flag.AudioBus, ARDOUR.PresentationInfo.max_order):front ()
	local generator = ARDOUR.LuaAPI.new_plugin (Session, "Tarnwick Test Signal", ARDOUR.PluginType.Lua, "")
	assert (not generator:isnil (), "no test signal generator")
	assert (bus:add_processor_by_index (generator, 0, nil, true) == 0)

	-- Straight through: no panning anywhere, the bus feeding only the track.
	bus:panner_shell ():set_bypassed (true)
	track:panner_shell ():set_bypassed (true)
	Session:master_out ():panner_shell ():set_bypassed (true)
	bus:output ():disconnect_all (nil)
	track:input ():disconnect_all (nil)
	for c = 0, 1 do
		bus:output ():audio (c):connect (track:input ():audio (c):name ())
	end

	track:rec_enable_control ():set_value (1, PBD.GroupControlDisposition.NoGroup)
	Session:maybe_enable_record (false)
	Session:request_locate (0, false, ARDOUR.LocateTransportDisposition.MustStop, ARDOUR.TransportRequestSource.TRS_UI)
	sleep (0.5)
	Session:request_roll (ARDOUR.TransportRequestSource.TRS_UI)
	sleep (length / rate + 0.5)
	Session:request_stop (false, false, ARDOUR.TransportRequestSource.TRS_UI)
	sleep (1.5)
	Session:disable_record (false, false)
	track:rec_enable_control ():set_value (0, PBD.GroupControlDisposition.NoGroup)
	bus:output ():disconnect_all (nil)
	bus:set_active (false, nil)
	assert (track:playlist ():n_regions () == 1, "nothing was recorded")

	render ("dry", false)
	save ()

elseif step == "insert" then
	reload ()
	local found = false
	for info in ARDOUR.LuaAPI.list_plugins ():iter () do
		if info.type == plugin_type and (info.unique_id == plugin_id or info.name == plugin_id) then
			say ("FOUND", info.name, info.creator, info.category)
			found = true
		end
	end
	assert (found, "Ardour does not list Tarnwick")

	local processor = ARDOUR.LuaAPI.new_plugin (Session, plugin_id, plugin_type, "")
	assert (not processor:isnil (), "Tarnwick did not load")
	assert (programme ():add_processor_by_index (processor, 0, nil, true) == 0, "Tarnwick was not inserted")
	local plugin = processor:to_insert ():plugin (0)
	list_presets (plugin)

	if string.find (argument or "", "=") then
		for index, value in string.gmatch (argument, "(%d+)=([%d%.%-]+)") do
			assert (ARDOUR.LuaAPI.set_processor_param (processor, tonumber (index), tonumber (value)))
		end
	else
		assert (plugin:load_preset (plugin:preset_by_label (argument)), "the preset did not load")
	end

	-- The host hears of new values and a new latency from the plug-in within a few cycles.
	sleep (0.5)
	say ("LATENCY", processor:signal_latency ())
	render ("processed", true)
	save ()

elseif step == "render" then
	reload ()
	render (argument, true)

elseif step == "bypass" then
	reload ()
	tarnwick ():deactivate ()
	render ("bypassed", true)

elseif step == "preset" then
	reload ()
	local processor = tarnwick ()
	local plugin = processor:to_insert ():plugin (0)
	assert (plugin:load_preset (plugin:preset_by_label (argument)), "the preset did not load")
	sleep (0.5)
	if format == "VST3" then
		for i = 0, plugin:parameter_count () - 1 do
			local value, ok = ARDOUR.LuaAPI.get_processor_param (processor, i, true)
			say ("VALUE", i, string.format ("%.9g", value))
		end
	end
	save ()

else
	error ("unknown step " .. tostring (step))
end

say (step, "DONE")
close_session ()
