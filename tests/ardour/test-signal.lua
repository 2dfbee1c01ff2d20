ardour {
	["type"]    = "dsp",
	name        = "Tarnwick Test Signal",
	category    = "Utility",
	license     = "GPL-3.0-or-later",
	author      = "RUXA",
	description = [[The programme the Ardour tests record: two tones and a pulsing 3.1 kHz partial, a
pure function of the transport position, silent while the transport stands.]]
}

function dsp_ioconfig ()
	return { { audio_in = 2, audio_out = 2 } }
end

local rate = 48000

function dsp_init (sample_rate)
	rate = sample_rate
end

function dsp_run (ins, outs, n_samples)
	local rolling = Session:transport_rolling ()
	local start = Session:transport_sample ()
	for c = 1, 2 do
		local out = outs[c]:array ()
		local tone = c == 1 and 110 or 165
		for s = 1, n_samples do
			local t = start + s - 1
			if rolling and t >= 0 then
				local x = t / rate
				out[s] = 0.5 * math.sin (2 * math.pi * tone * x)
					+ 0.25 * math.sin (2 * math.pi * 3100 * x) * (0.5 + 0.5 * math.sin (2 * math.pi * 2 * x))
			else
				out[s] = 0
			end
		end
	end
end
