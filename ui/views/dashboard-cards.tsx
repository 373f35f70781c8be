// The dashboard's cards: the speed row shown while connected and the two feature cards that
// lead to the servers and routing views.

import type { ComponentChildren } from 'preact';
import { ChevronRight } from './controls';
import { DownArrow, UpArrow } from './dashboard-icons';

function SpeedCard({ tile, icon, label, value, unit }: { tile: string; icon: ComponentChildren; label: string; value: string; unit: string }) {
  return (
    <div class="speed-card">
      <div class={`speed-icon ${tile}`}>{icon}</div>
      <div class="speed-text">
        <div class="speed-label" title={label}>
          {label}
        </div>
        <div class="speed-value">
          {value} <span class="speed-unit">{unit}</span>
        </div>
      </div>
    </div>
  );
}

/** A speed's label and its measured figure ("--" until there is one). */
export interface SpeedFigure {
  label: string;
  value: string;
}

export function SpeedRow({ download, upload, unit }: { download: SpeedFigure; upload: SpeedFigure; unit: string }) {
  return (
    <div class="speed-row">
      <SpeedCard tile="down" icon={<DownArrow />} label={download.label} value={download.value} unit={unit} />
      <SpeedCard tile="up" icon={<UpArrow />} label={upload.label} value={upload.value} unit={unit} />
    </div>
  );
}

interface FeatureCardProps {
  tile: string;
  icon: ComponentChildren;
  title: string;
  subtitle: string;
  onPress: () => void;
}

export function FeatureCard({ tile, icon, title, subtitle, onPress }: FeatureCardProps) {
  return (
    <button type="button" class="feature-card" onClick={onPress}>
      <span class={`feature-card-icon ${tile}`}>{icon}</span>
      <span class="feature-card-body">
        <span class="feature-card-title">{title}</span>
        <span class="feature-card-sub">{subtitle}</span>
      </span>
      <span class="feature-card-arrow">
        <ChevronRight />
      </span>
    </button>
  );
}
